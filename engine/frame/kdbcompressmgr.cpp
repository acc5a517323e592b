#include "frame/kdbcompressmgr.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string_view>

#include "frame/kdbcommon/kdbmemorystream.h"
#include "frame/kdberror.h"

namespace kdb {

namespace {

// Largest piece handed to zlib at once: its counters are unsigned int.
constexpr int64_t kMaxZlibPiece = int64_t{1} << 30;
// First room for inflated output: a multiple of the compressed size, within these bounds. The room
// then doubles with the output, so a small input never reserves more than twice what it inflates to.
constexpr int64_t kInflateMinimumRoom = 4096;
constexpr int64_t kInflateInitialRoomLimit = int64_t{16} << 20;
constexpr int64_t kInflateExpectedRatio = 4;

// zlib's messages for damaged data, with the texts the engine reports for them.
struct ConditionText {
  std::string_view zlib;
  std::string_view engine;
};
constexpr ConditionText kConditionTexts[] = {
    {"invalid block type", "Invalid block type"},
    {"invalid stored block lengths", "Invalid stored block lengths"},
    {"too many length or distance symbols", "Too many length or distance symbols"},
    {"invalid bit length repeat", "Invalid bit length repeat"},
    {"invalid literal/length code", "Invalid literal/length code"},
    {"invalid distance code", "Invalid distance code"},
    {"unknown compression method", "Unknown compression method"},
    {"invalid window size", "Invalid window size"},
    {"incorrect header check", "Incorrect header check"},
    {"incorrect data check", "Incorrect data check"},
};

// The engine's detail text for a zlib return code and zlib's own message (may be null). Damaged data
// that zlib describes in words the engine has no text for is a "Data error".
std::string_view Condition(int code, const char* message) {
  if (message != nullptr) {
    for (const ConditionText& entry : kConditionTexts) {
      if (entry.zlib == message) return entry.engine;
    }
  }
  switch (code) {
    case Z_NEED_DICT:
      return "Missing dictionary";
    case Z_DATA_ERROR:
      return "Data error";
    case Z_MEM_ERROR:
      return "Memory error";
    case Z_BUF_ERROR:
      return "Buffer error";
    default:
      return "Stream error";
  }
}

// Rethrows the exception being handled; running out of memory (or past a stream's size limit)
// becomes the engine error `which` with "Memory error".
[[noreturn]] void RethrowOutOfMemory(TKDBErrorTemplate which) {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    RaiseError(which, {Condition(Z_MEM_ERROR, nullptr)});
  } catch (const std::length_error&) {
    RaiseError(which, {Condition(Z_MEM_ERROR, nullptr)});
  }
}

uInt PieceOf(int64_t bytes) { return static_cast<uInt>(std::min(bytes, kMaxZlibPiece)); }

// Output written straight into a memory stream's buffer at its position. Nothing is committed until
// Commit, so a failure leaves the stream's size and position as they were.
class OutputRoom {
 public:
  OutputRoom(TKDBMemoryStream& target, z_stream& stream)
      : target_(target), stream_(stream), start_(target.GetPosition()), old_size_(target.GetSize()) {
    stream_.next_out = nullptr;
    stream_.avail_out = 0;
  }

  // Points zlib's output at free room of `wanted` bytes (at most one piece) after what was produced.
  // Reserving may move the buffer; zlib keeps no pointer into its output, so that is safe.
  void Provide(int64_t wanted) {
    const int64_t produced = produced_ + PieceDone();
    int64_t room = PieceOf(wanted);
    // Wrapped memory cannot grow: offer what it has, and ask for more only when it is full (so
    // that the stream raises its own failure).
    const int64_t available = target_.GetCapacity() - start_ - produced;
    if (!target_.OwnsMemory() && available > 0) room = std::min(room, available);
    uint8_t* base = target_.ReserveWrite(produced + room);  // on failure nothing here has changed
    produced_ = produced;
    room_ = room;
    stream_.next_out = base + produced_;
    stream_.avail_out = static_cast<uInt>(room_);
  }
  int64_t Produced() const { return produced_ + PieceDone(); }
  void Commit() { target_.CommitWrite(Produced()); }
  // Puts back the zero bytes that the failed producer wrote past the old end of the content.
  void Discard() {
    const int64_t end = start_ + Produced();
    const int64_t from = std::max(start_, old_size_);
    if (end > from) std::memset(target_.Data() + from, 0, static_cast<size_t>(end - from));
  }

 private:
  int64_t PieceDone() const { return room_ - static_cast<int64_t>(stream_.avail_out); }

  TKDBMemoryStream& target_;
  z_stream& stream_;
  int64_t start_;
  int64_t old_size_;
  int64_t produced_ = 0;
  int64_t room_ = 0;
};

}  // namespace

TKDBCompressionManager::TKDBCompressionManager() = default;

TKDBCompressionManager::~TKDBCompressionManager() {
  if (deflater_ != nullptr) deflateEnd(deflater_.get());
  if (inflater_ != nullptr) inflateEnd(inflater_.get());
}

void TKDBCompressionManager::SetLevel(int32_t level) {
  if (level < 0 || level > kMaxLevel) RaiseError(emCompress, {"Invalid compression level"});
  level_ = level;
}

z_stream_s& TKDBCompressionManager::Deflater() {
  if (deflater_ != nullptr && deflater_level_ != level_) {
    deflateEnd(deflater_.get());
    deflater_.reset();
  }
  if (deflater_ == nullptr) {
    auto stream = std::make_unique<z_stream>();
    const int result =
        deflateInit2(stream.get(), level_, Z_DEFLATED, kWindowBits, kMemoryLevel, Z_DEFAULT_STRATEGY);
    if (result != Z_OK) RaiseError(emCompress, {Condition(result, stream->msg)});
    deflater_ = std::move(stream);
    deflater_level_ = level_;
  } else {
    deflateReset(deflater_.get());
  }
  return *deflater_;
}

z_stream_s& TKDBCompressionManager::Inflater() {
  if (inflater_ == nullptr) {
    auto stream = std::make_unique<z_stream>();
    const int result = inflateInit2(stream.get(), kWindowBits);
    if (result != Z_OK) RaiseError(emUncompress, {Condition(result, stream->msg)});
    inflater_ = std::move(stream);
  } else {
    inflateReset(inflater_.get());
  }
  return *inflater_;
}

void TKDBCompressionManager::Compress(TKDBMemoryStream& source, TKDBMemoryStream& target) {
  if (&source == &target) throw std::invalid_argument("Cannot compress a stream into itself");
  z_stream& stream = Deflater();
  const uint8_t* input = source.Data();
  int64_t input_left = source.GetSize();
  OutputRoom output(target, stream);
  try {
    // deflateBound is enough room for the whole stream in one go; the loop still copes with less.
    output.Provide(static_cast<int64_t>(deflateBound(&stream, static_cast<uLong>(input_left))));
    stream.next_in = const_cast<Bytef*>(input);
    stream.avail_in = 0;
    while (true) {
      if (stream.avail_in == 0 && input_left > 0) {
        stream.avail_in = PieceOf(input_left);
        input_left -= stream.avail_in;
      }
      const int result = deflate(&stream, input_left == 0 ? Z_FINISH : Z_NO_FLUSH);
      if (result == Z_STREAM_END) break;
      if ((result == Z_OK || result == Z_BUF_ERROR) && stream.avail_out == 0) {
        output.Provide(std::max<int64_t>(output.Produced() / 2, 65536));
        continue;
      }
      // Z_BUF_ERROR with room left means zlib cannot go on.
      if (result == Z_OK) continue;
      RaiseError(emCompress, {Condition(result, stream.msg)});
    }
  } catch (...) {
    output.Discard();
    RethrowOutOfMemory(emCompress);
  }
  output.Commit();
}

void TKDBCompressionManager::Decompress(TKDBMemoryStream& source, TKDBMemoryStream& target, int64_t max_output) {
  if (&source == &target) throw std::invalid_argument("Cannot uncompress a stream into itself");
  if (max_output < 0) throw std::invalid_argument("Negative output limit for uncompressing");
  z_stream& stream = Inflater();
  const int64_t input_start = std::clamp<int64_t>(source.GetPosition(), 0, source.GetSize());
  int64_t input_left = source.GetSize() - input_start;
  // One byte of room beyond the limit tells output that stops at the limit from output that goes on.
  const int64_t room_limit = std::min(max_output, TKDBMemoryStream::kMaxSize - 1) + 1;
  OutputRoom output(target, stream);
  try {
    output.Provide(std::min(std::clamp(std::min(input_left, kInflateInitialRoomLimit) * kInflateExpectedRatio,
                                       kInflateMinimumRoom, kInflateInitialRoomLimit),
                            room_limit));
    stream.next_in = const_cast<Bytef*>(source.Data() + input_start);
    stream.avail_in = 0;
    while (true) {
      if (stream.avail_in == 0 && input_left > 0) {
        stream.avail_in = PieceOf(input_left);
        input_left -= stream.avail_in;
      }
      const int result = inflate(&stream, Z_NO_FLUSH);
      if (output.Produced() > max_output) RaiseError(emUncompress, {Condition(Z_BUF_ERROR, nullptr)});
      if (result == Z_STREAM_END) break;
      // More room is made only when zlib asks for it, so that output filling its room exactly
      // (wrapped memory of the right size) needs nothing more; never past the limit's extra byte.
      if ((result == Z_OK || result == Z_BUF_ERROR) && stream.avail_out == 0) {
        output.Provide(std::min(std::max(output.Produced(), kInflateMinimumRoom), room_limit - output.Produced()));
        continue;
      }
      if (result == Z_OK) continue;
      // Z_BUF_ERROR with room left: no progress because the input ran out, i.e. the data ends before
      // its stream does.
      RaiseError(emUncompress, {Condition(result, stream.msg)});
    }
  } catch (...) {
    output.Discard();
    RethrowOutOfMemory(emUncompress);
  }
  output.Commit();
  const int64_t consumed = source.GetSize() - input_start - input_left - static_cast<int64_t>(stream.avail_in);
  source.SetPosition(input_start + consumed);
}

}  // namespace kdb
