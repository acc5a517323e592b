// The message frame: round trips through the encoder and the decoder under every compression and
// encryption setting, the header fields byte for byte, and the failures of malformed frames.
#include "comms/kdbmessage.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "comms/kdbcommsmgr.h"
#include "comms/kdbrequests.h"
#include "frame/kdbcommon/kdbdigest.h"
#include "manager/kdbsettings.h"
#include "engine/test_errors.h"

namespace kdb {
namespace {

using testing::ErrorOf;

// A payload that compresses somewhat but not to nothing.
std::string Payload(size_t size) {
  // A linear congruential generator supplies every seventh byte, while the other bytes cycle
  // through 'a' to 'e'. The result repeats enough to compress but never collapses to nothing.
  std::string text(size, '\0');
  uint32_t state = 12345;
  for (size_t i = 0; i < size; ++i) {
    state = state * 1103515245 + 12345;
    // For example, i = 0 takes the generator's high bits, i = 1 gives 'b' and i = 2 gives 'c'.
    text[i] = static_cast<char>((i % 7 == 0) ? (state >> 16) : 'a' + i % 5);
  }
  return text;
}

std::vector<uint8_t> Frame(TKDBCommsManager& sender, int32_t code, const std::string& payload) {
  // Finish builds the whole frame in the outgoing stream without sending it, and the frame is
  // returned as a byte copy that later calls cannot disturb.
  sender.Begin(code);
  sender.Outgoing().Write(payload.data(), static_cast<int32_t>(payload.size()));
  sender.Finish();
  const TKDBCommsMemoryStream& out = sender.Outgoing();
  return std::vector<uint8_t>(out.Data(), out.Data() + out.GetSize());
}

std::string ReceivedPayload(TKDBCommsManager& receiver) {
  TKDBCommsMemoryStream& in = receiver.Incoming();
  // The payload is whatever follows the header, and the decoder leaves the header in place ahead
  // of it.
  return std::string(reinterpret_cast<const char*>(in.Data()) + kMessageHeaderSize,
                     static_cast<size_t>(in.GetSize() - kMessageHeaderSize));
}

int32_t IntAt(const std::vector<uint8_t>& frame, size_t offset) {
  // Reads a little-endian int32. The top byte is widened to uint32 before the 24-bit shift, so a
  // high bit does not shift into the sign bit of an int.
  return static_cast<int32_t>(frame[offset] | frame[offset + 1] << 8 | frame[offset + 2] << 16 |
                              static_cast<uint32_t>(frame[offset + 3]) << 24);
}

void PutInt(std::vector<uint8_t>& frame, size_t offset, int32_t value) {
  // The inverse of IntAt: writes the value's four bytes low byte first.
  for (int i = 0; i < 4; ++i) frame[offset + i] = static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i));
}

class MessageFrameTest : public ::testing::Test {
 protected:
  // One settings object for both sides, so sender and receiver share the signature and the
  // encryption password.
  TKDBEngineManagerSettings settings_{nullptr};
};

struct RoundTrip {
  int32_t level;
  bool encrypt_all;
  bool connecting;
  int32_t code;
  size_t payload;
  int32_t field;      // expected compression field
  bool enciphered;    // expected: payload region enciphered on the wire
};

TEST_F(MessageFrameTest, RoundTripsUnderEveryCompressionAndEncryptionSetting) {
  // The field column shows the level rules: at level 6, 16 bytes give 60 (nothing compressed), 17
  // to 1024 give 61 (level 1 used) and 1025 gives 6. With encrypt_all off, codes 3, 9000 and 9998
  // are still enciphered while 250 stays plain, but code 3 while connecting stays plain.
  const RoundTrip cases[] = {
      {0, false, false, 250, 0, 0, false},      {0, false, false, 250, 13, 0, false},
      {6, false, false, 250, 16, 60, false},    {6, false, false, 250, 17, 61, false},
      {6, false, false, 250, 1024, 61, false},  {6, false, false, 250, 1025, 6, false},
      {1, false, false, 250, 5000, 1, false},   {9, true, false, 250, 300000, 9, true},
      {0, true, false, 250, 100, 0, true},      {6, true, false, 0, 2000, 6, true},
      {0, false, false, 3, 20, 0, true},        {0, false, false, 9000, 20, 0, true},
      {0, false, false, 9998, 20, 0, true},     {0, false, true, 3, 20, 0, false},
      {6, true, true, 2, 2000, 6, false},       {3, false, false, 9998, 70000, 3, true},
  };
  for (const RoundTrip& c : cases) {
    SCOPED_TRACE(::testing::Message() << "level " << c.level << " encrypt " << c.encrypt_all << " connecting "
                                      << c.connecting << " code " << c.code << " payload " << c.payload);
    TKDBCommsManager sender(settings_);
    TKDBServerCommsManager receiver(settings_);
    // Both sides get the same encryption and connecting settings, because the receiver must decide
    // about deciphering the same way the sender did.
    for (TKDBCommsManager* side : {&sender, static_cast<TKDBCommsManager*>(&receiver)}) {
      side->SetEncryptAll(c.encrypt_all);
      side->SetConnecting(c.connecting);
    }
    sender.SetCompressionLevel(c.level);
    const std::string payload = Payload(c.payload);
    const std::vector<uint8_t> frame = Frame(sender, c.code, payload);

    // After the 16-byte digest come the stored size at 16, the actual size at 20, the compression
    // field at 24 and the code at 28.
    const int32_t stored = IntAt(frame, 16);
    const int32_t actual = IntAt(frame, 20);
    EXPECT_EQ(stored, static_cast<int32_t>(frame.size()));
    EXPECT_EQ(stored % 8, 0);
    // The stored size is the actual size rounded up to a multiple of 8, so an actual size of 45
    // becomes 48.
    EXPECT_EQ(stored, (actual + 7) / 8 * 8);
    EXPECT_EQ(IntAt(frame, 24), c.field);
    EXPECT_EQ(IntAt(frame, 28), c.code);
    EXPECT_EQ(0, std::memcmp(frame.data(), TKDBDigest::Of(kDefaultSignature).Data(), 16));
    // Only an uncompressed payload of at least 8 bytes can be compared with the plain text to see
    // whether it was enciphered.
    if (c.field == 0 && c.payload >= 8) {
      const bool plain = std::memcmp(frame.data() + kMessageHeaderSize, payload.data(), 8) == 0;
      EXPECT_EQ(plain, !c.enciphered);
    }

    // DecodeFrame takes the bytes directly, so no socket is needed.
    receiver.DecodeFrame(frame.data(), frame.size());
    EXPECT_EQ(receiver.ReceivedCode(), c.code);
    EXPECT_EQ(ReceivedPayload(receiver), payload);
    // After decoding, the read position sits on the first payload byte.
    EXPECT_EQ(receiver.Incoming().GetPosition(), kMessageHeaderSize);
    // The server adopts the level the client is configured for.
    EXPECT_EQ(receiver.CompressionLevel(), c.level);
  }
}

TEST_F(MessageFrameTest, ShortPayloadIsPaddedAndCutBackAfterDecryption) {
  TKDBCommsManager sender(settings_);
  TKDBCommsManager receiver(settings_);
  sender.SetEncryptAll(true);
  receiver.SetEncryptAll(true);
  const std::string payload = Payload(13);
  const std::vector<uint8_t> frame = Frame(sender, 300, payload);
  // An actual size of 45 for 13 payload bytes leaves 32 bytes of header, and padding to a multiple
  // of 8 gives 48.
  EXPECT_EQ(IntAt(frame, 20), 45);
  EXPECT_EQ(IntAt(frame, 16), 48);
  ASSERT_EQ(frame.size(), 48u);
  receiver.DecodeFrame(frame.data(), frame.size());
  // After decryption the padding is dropped, leaving the 45 actual bytes.
  EXPECT_EQ(receiver.Incoming().GetSize(), 45);
  EXPECT_EQ(ReceivedPayload(receiver), payload);
}

TEST_F(MessageFrameTest, SignaturesOfTheReceiverAndTheDefaultAreAccepted) {
  TKDBEngineManagerSettings own(nullptr);
  own.SetSignature("own signature");
  TKDBEngineManagerSettings stranger(nullptr);
  stranger.SetSignature("someone else");

  TKDBCommsManager receiver(own);
  // Frames carrying the default signature and frames carrying the receiver's own are both
  // accepted. A third signature fails with 1102.
  for (const TKDBEngineManagerSettings* sender_settings : {&settings_, &own}) {
    TKDBCommsManager sender(*sender_settings);
    const std::vector<uint8_t> frame = Frame(sender, 300, "x");
    // ErrorOf is expected to report code 0 here because the decode succeeds.
    EXPECT_EQ(ErrorOf([&] { receiver.DecodeFrame(frame.data(), frame.size()); }).first, 0);
  }
  TKDBCommsManager sender(stranger);
  const std::vector<uint8_t> frame = Frame(sender, 300, "x");
  EXPECT_EQ(ErrorOf([&] { receiver.DecodeFrame(frame.data(), frame.size()); }),
            std::make_pair(1102, std::string("The client connection has been lost ('The stream signature "
                                             "received is invalid')")));
}

TEST_F(MessageFrameTest, MalformedFramesRaiseTheirErrors) {
  TKDBCommsManager sender(settings_);
  const std::vector<uint8_t> good = Frame(sender, 250, Payload(40));
  const std::string kSize = "The client connection has been lost ('The stream size received is invalid')";
  const std::string kShort = "The client connection has been lost ('The stream signature was not received')";
  const std::string kTruncated =
      "The client connection has been lost ('There was an error while receiving the stream')";
  struct Case {
    const char* what;
    std::vector<uint8_t> frame;
    int32_t code;
    std::string message;
  };
  // Copies the good frame and overwrites a single 4-byte header field, so each case carries
  // exactly one fault.
  auto with_int = [&](size_t offset, int32_t value) {
    std::vector<uint8_t> frame = good;
    PutInt(frame, offset, value);
    return frame;
  };
  std::vector<uint8_t> wrong_digest = good;
  // Flipping one bit of the digest is enough to make the signature unrecognised.
  wrong_digest[3] ^= 0x40;
  // `truncated` drops the last 8 bytes, and `longer` appends 8 zero bytes past the stored size.
  std::vector<uint8_t> truncated(good.begin(), good.end() - 8);
  std::vector<uint8_t> longer = good;
  longer.resize(good.size() + 8);
  // Header values that are wrong on their face fail with the size message. Values that disagree
  // only with the number of bytes present fail as a receiving error, and a bad compression field
  // fails with code 1201. A field of 1 on uncompressed bytes reaches zlib, which reports a bad
  // header.
  const Case cases[] = {
      {"zero length", {}, 1102, kShort},
      {"short header", std::vector<uint8_t>(good.begin(), good.begin() + 31), 1102, kShort},
      {"wrong digest", wrong_digest, 1102,
       "The client connection has been lost ('The stream signature received is invalid')"},
      {"stored 31", with_int(16, 31), 1102, kSize},
      {"stored 2147483616", with_int(16, 2147483616 - 0), 1102, kSize},
      {"stored negative", with_int(16, -8), 1102, kSize},
      {"actual beyond stored", with_int(20, IntAt(good, 16) + 1), 1102, kSize},
      {"actual below header", with_int(20, 31), 1102, kSize},
      {"stored beyond the bytes", with_int(16, 1 << 30), 1102, kTruncated},
      {"truncated", truncated, 1102, kTruncated},
      {"bytes beyond stored", longer, 1102, kTruncated},
      {"negative compression field", with_int(24, -1), 1201,
       "An error occurred while uncompressing data (Invalid compression level)"},
      {"compression field 100", with_int(24, 100), 1201,
       "An error occurred while uncompressing data (Invalid compression level)"},
      {"plain bytes claimed compressed", with_int(24, 1), 1201,
       "An error occurred while uncompressing data (Incorrect header check)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TKDBCommsManager receiver(settings_);
    EXPECT_EQ(ErrorOf([&] { receiver.DecodeFrame(c.frame.data(), c.frame.size()); }),
              std::make_pair(c.code, c.message));
  }
}

TEST_F(MessageFrameTest, InflatedPayloadBeyondTheLimitIsRefusedBeforeItIsKept) {
  // 16 KiB of deflate data inflates to 16 MiB of zeros: far above a limit of 1 MiB.
  std::vector<uint8_t> zeros(16 << 20);
  uLongf length = compressBound(zeros.size());
  std::vector<uint8_t> bomb(length);
  ASSERT_EQ(compress2(bomb.data(), &length, zeros.data(), zeros.size(), 9), Z_OK);
  bomb.resize(length);
  // The 16 MiB source is freed so that only the deflated bytes stay in memory.
  zeros = {};

  TKDBCommsManager sender(settings_);
  sender.Begin(250);
  sender.Outgoing().Write(bomb.data(), static_cast<int32_t>(bomb.size()));
  // The deflated bytes are written as the payload, and field 9 is set by hand instead of through
  // the sender's compressor. WriteHeader then fills the header without Finish compressing again.
  sender.Outgoing().SetCompressionValue(9);
  sender.Outgoing().WriteHeader();
  const TKDBCommsMemoryStream& out = sender.Outgoing();
  const std::vector<uint8_t> frame(out.Data(), out.Data() + out.GetSize());

  TKDBCommsManager receiver(settings_);
  // A 1 MiB limit, far below what the payload inflates to.
  receiver.SetMaxMessageSize(1 << 20);
  EXPECT_EQ(ErrorOf([&] { receiver.DecodeFrame(frame.data(), frame.size()); }),
            std::make_pair(1201, std::string("An error occurred while uncompressing data (Buffer error)")));
  // Inflation stopped at the limit: all buffers together hold the limit and the frame, no more.
  EXPECT_LE(receiver.BufferBytes(), (1 << 20) + 2 * static_cast<int64_t>(frame.size()) + 2 * kMessageGranularity);

  // Within the limit the same frame decodes.
  TKDBCommsManager generous(settings_);
  // Under the receiver's default limit the 16 MiB inflated payload is accepted.
  generous.DecodeFrame(frame.data(), frame.size());
  // The incoming stream holds the header followed by the fully inflated 16 MiB.
  EXPECT_EQ(generous.Incoming().GetSize(), kMessageHeaderSize + (16 << 20));
}

TEST_F(MessageFrameTest, LargerFramesThanTheReceiverAllowsAreRefused) {
  TKDBCommsManager sender(settings_);
  const std::vector<uint8_t> frame = Frame(sender, 250, Payload(5000));
  TKDBCommsManager receiver(settings_);
  // A 5000-byte payload against a 4096-byte limit is refused with the connection-lost code 1102.
  receiver.SetMaxMessageSize(4096);
  EXPECT_EQ(ErrorOf([&] { receiver.DecodeFrame(frame.data(), frame.size()); }).first, 1102);
}

TEST_F(MessageFrameTest, AnotherEncryptionPasswordYieldsOtherBytes) {
  TKDBEngineManagerSettings other(nullptr);
  other.SetEncryptionPassword("another password");
  TKDBCommsManager sender(settings_);
  TKDBCommsManager receiver(other);
  const std::string payload = Payload(64);
  const std::vector<uint8_t> frame = Frame(sender, rcLoginSession, payload);
  // Decoding under a different encryption password raises nothing; only the recovered payload
  // shows the mismatch.
  receiver.DecodeFrame(frame.data(), frame.size());
  EXPECT_NE(ReceivedPayload(receiver), payload);
}

TEST_F(MessageFrameTest, SavedRequestIsRestoredAfterAnotherMessage) {
  TKDBCommsManager comms(settings_);
  const std::vector<uint8_t> request = Frame(comms, 250, Payload(100));
  // The built request is saved before another message reuses the outgoing stream. RestoreRequest
  // must bring back the identical bytes and the building direction.
  comms.SaveRequest();
  Frame(comms, rcReconnectSession, Payload(10));
  comms.RestoreRequest();
  const TKDBCommsMemoryStream& out = comms.Outgoing();
  EXPECT_EQ(std::vector<uint8_t>(out.Data(), out.Data() + out.GetSize()), request);
  EXPECT_EQ(comms.Direction(), cdBuilding);
}

TEST(MessageCompressionField, LevelsOfTheField) {
  struct Case {
    int32_t field, used, peer;
  };
  // A two-digit field encodes peer * 10 + used. For example, 61 means level 1 was used while the
  // peer is set to 6, and 60 means nothing was compressed. Fields 0 to 9 name one level for both,
  // and -1 or 100 give -1.
  const Case cases[] = {{0, 0, 0}, {6, 6, 6}, {61, 1, 6}, {60, 0, 6}, {99, 9, 9}, {-1, -1, -1}, {100, -1, -1}};
  for (const Case& c : cases) {
    EXPECT_EQ(UsedLevelOfField(c.field), c.used) << c.field;
    EXPECT_EQ(PeerLevelOfField(c.field), c.peer) << c.field;
  }
  // The used level depends on the payload size: up to 16 bytes gives 0, 17 to 1024 bytes gives 1,
  // and anything larger gets the configured level. A configured 0 always stays 0.
  EXPECT_EQ(UsedCompressionLevel(16, 6), 0);
  EXPECT_EQ(UsedCompressionLevel(17, 6), 1);
  EXPECT_EQ(UsedCompressionLevel(1024, 6), 1);
  EXPECT_EQ(UsedCompressionLevel(1025, 6), 6);
  EXPECT_EQ(UsedCompressionLevel(100000, 0), 0);
  EXPECT_EQ(CompressionField(1, 6), 61);
  EXPECT_EQ(CompressionField(6, 6), 6);
}

}  // namespace
}  // namespace kdb
