// Feeds arbitrary bytes to the message frame decoder. The first byte picks the receiver's options
// (encrypt-all, connecting, adopting the peer's level, a small size limit) and whether the rest is
// taken as a whole frame or as a payload that a sender frames first (so that compressed and
// enciphered frames with damaged or truncated bodies are reached too). Decoding must end in a decoded
// message or in a coded engine error of the frame (1102 connection, 1201 decompression, 501 login),
// never in anything else; a decoded message must lie within its header's sizes and the limit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "comms/kdbcommsmgr.h"
#include "comms/kdbpayloads.h"
#include "comms/kdbrequests.h"
#include "frame/kdberror.h"
#include "manager/kdbsettings.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

const kdb::TKDBEngineManagerSettings& Settings() {
  static const kdb::TKDBEngineManagerSettings settings(nullptr);
  return settings;
}

// Reads the decoded payload the way the server would for the session requests.
void ReadPayload(kdb::TKDBCommsManager& comms) {
  kdb::TKDBCommsMemoryStream& in = comms.Incoming();
  switch (comms.ReceivedCode()) {
    case kdb::rcConnectSession:
      kdb::ReadHandshakeRequest(in);
      break;
    case kdb::rcLoginSession:
      kdb::ReadLoginRequest(in);
      break;
    case kdb::rcReconnectSession:
      kdb::ReadReconnectRequest(in);
      break;
    case kdb::rcLoginResponse:
      kdb::ReadLoginResponse(in);
      break;
    default:
      kdb::ReadErrorReply(in, comms.ReceivedCode(), 21100);
      break;
  }
  Check(in.GetPosition() <= in.GetSize());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1u << 20)) return 0;
  const uint8_t mode = data[0];
  ++data;
  --size;

  kdb::TKDBServerCommsManager receiver(Settings());
  receiver.SetEncryptAll((mode & 1) != 0);
  receiver.SetConnecting((mode & 2) != 0);
  receiver.SetAdoptPeerLevel((mode & 4) != 0);
  const int64_t limit = (mode & 8) != 0 ? 4096 : kdb::kMaxStoredMessageSize;
  receiver.SetMaxMessageSize(limit);

  std::vector<uint8_t> frame(data, data + size);
  if ((mode & 16) != 0 && size >= 5) {
    // A sender frames the bytes after a code and a level, then one byte of the frame is damaged or
    // the frame is cut short.
    kdb::TKDBCommsManager sender(Settings());
    sender.SetEncryptAll((mode & 1) != 0);
    sender.SetConnecting((mode & 2) != 0);
    sender.SetCompressionLevel(data[0] % 10);
    const int32_t codes[] = {kdb::rcConnectSession, kdb::rcLoginSession, kdb::rcReconnectSession,
                             kdb::rcLoginResponse, 0, 251};
    sender.Begin(codes[data[1] % 6]);
    sender.Outgoing().Write(data + 5, static_cast<int32_t>(size - 5));
    sender.Finish();
    const kdb::TKDBCommsMemoryStream& out = sender.Outgoing();
    frame.assign(out.Data(), out.Data() + out.GetSize());
    const size_t where = (static_cast<size_t>(data[2]) << 8 | data[3]) % frame.size();
    if ((mode & 32) != 0) {
      frame.resize(where);
    } else if ((mode & 64) != 0) {
      frame[where] ^= data[4] | 1;
    }
  }

  try {
    receiver.DecodeFrame(frame.data(), frame.size());
    kdb::TKDBCommsMemoryStream& in = receiver.Incoming();
    Check(in.GetPosition() == kdb::kMessageHeaderSize);
    Check(in.ActualSize() <= in.StoredSize() && in.StoredSize() <= limit);
    Check(in.GetSize() <= limit);
    Check(receiver.CompressionLevel() >= 0 && receiver.CompressionLevel() <= 9);
    ReadPayload(receiver);
  } catch (const kdb::EKDBException& error) {
    const int32_t code = error.ErrorCode();
    Check(code == 1102 || code == 1201 || code == 501);
  }
  return 0;
}
