// Feeds arbitrary bytes to the readers of cursor replies the way a client reads them: the first
// byte picks the reply (Open Table or a statement's result cursor) and the peer's release; the
// description read from the bytes then types the values of a row block read from the rest. Reading
// must end in values or in the cursor stream error (1003), never in anything else.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "comms/kdbcursorpayloads.h"
#include "frame/kdbcommon/kdbmemorystream.h"
#include "frame/kdberror.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t options = data[0];
  const int64_t release = (options & 2) != 0 ? kdb::kEngineRelease : 10600;
  kdb::TKDBMemoryStream stream(const_cast<uint8_t*>(data + 1), static_cast<int64_t>(size - 1));
  kdb::TKDBCursorDescription description;
  kdb::TKDBCursorState state;
  if ((options & 1) != 0) {
    kdb::ReadOpenTableReply(stream, description, state, release);
  } else {
    kdb::ReadResultCursor(stream, description, state, release);
  }
  try {
    const kdb::TKDBRowBlock block = kdb::ReadRowBlock(stream, description.cursor_columns);
    if (block.current >= static_cast<int32_t>(block.rows.size())) std::abort();
  } catch (const kdb::EKDBException& error) {
    if (error.ErrorCode() != 1003) std::abort();
  }
  return 0;
}
