// The operation numbering and the session payload codecs.
#include "comms/kdbrequests.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>

#include "comms/kdbpayloads.h"
#include "files/kdblogevent.h"
#include "frame/kdbcommon/kdbmemorystream.h"
#include "frame/kdberror.h"
#include "frame/kdbversion.h"
#include "engine/test_errors.h"

namespace kdb {
namespace {

using testing::ErrorOf;

// Codes must rise strictly and names must be unique and known to the log. Since the name count
// also equals the log's, the two name sets are the same.
TEST(RequestCatalogue, NamesAreExactlyThoseOfTheEngineLog) {
  std::set<std::string_view> names;
  // Starts below 0, so an operation with code 0 passes the first comparison.
  int32_t last_code = -1;
  for (const TKDBOperation& operation : Operations()) {
    EXPECT_GT(operation.code, last_code) << operation.name;
    last_code = operation.code;
    EXPECT_TRUE(names.insert(operation.name).second) << operation.name;
    // LogFunctionNumber gives a negative number for a name the log does not know.
    EXPECT_GE(LogFunctionNumber(operation.name), 0) << operation.name;
  }
  EXPECT_EQ(names.size(), LogFunctionNames().size());
}

TEST(RequestCatalogue, CodesNameTheirOperations) {
  struct Case {
    int32_t code;
    std::string_view name;
  };
  // Entries with an empty name are codes with no operation: 9000, 1234 and -1.
  const Case cases[] = {
      {0, "None"}, {2, "Connect Session"}, {30, "Create Database"}, {33, "Open Database"},
      {51, "Backup Database"}, {94, "Execute Job"}, {120, "Create Table"}, {123, "Open Table"},
      {124, "Repair Table"}, {214, "Set to Sequence #"}, {242, "Start Cached Updates"},
      {251, "Execute Statement"}, {304, "Get Server UTC Date/Time"}, {307, "Check for Dead Server Sessions"},
      {374, "Get Script Variable Data"}, {412, "Delete File in Store"}, {800, "Ping Server"},
      {9998, "Login Callback Response"}, {9999, "General Callback Response"}, {10000, "User-Defined Request"},
      {9000, ""}, {1234, ""}, {-1, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OperationName(c.code), c.name) << c.code;
    // The reverse lookup is checked only for named codes, since an empty name is not an operation.
    if (!c.name.empty()) {
      EXPECT_EQ(OperationCode(c.name), c.code);
    }
  }
  // The name lookup ignores case; an unknown name gives -1.
  EXPECT_EQ(OperationCode("open DATABASE"), 33);
  EXPECT_EQ(OperationCode("Nothing"), -1);
  // The log keeps its own dense numbering of the same names.
  EXPECT_EQ(LogFunctionOfOperation(33), LogFunctionNumber("Open Database"));
  // The log numbers densely, so code 10000 maps to 187. A code with no operation maps to 0.
  EXPECT_EQ(LogFunctionOfOperation(10000), 187);
  EXPECT_EQ(LogFunctionOfOperation(9000), 0);
}

TEST(RequestCatalogue, ServedLockedAndEncryptedCodes) {
  for (int32_t code : {2, 3, 4, 5, 33, 123, 184, 243, 251, 304, 374, 412, 800, 10000}) {
    EXPECT_TRUE(IsServedRequest(code)) << code;
  }
  for (int32_t code : {0, 1, 6, 30, 182, 226, 227, 242, 305, 400, 413, 9000, 9998}) {
    EXPECT_FALSE(IsServedRequest(code)) << code;
  }
  // Every code from 0 to 10000 is checked. Unlocked codes are exactly 2 to 5 and 800,
  // always-encrypted ones are 3, 9000 and 9998, and callbacks are 9000 to 9005.
  for (int32_t code = 0; code <= 10000; ++code) {
    EXPECT_EQ(IsUnlockedRequest(code), code == 2 || code == 3 || code == 4 || code == 5 || code == 800) << code;
    EXPECT_EQ(IsAlwaysEncrypted(code), code == 3 || code == 9000 || code == 9998) << code;
    EXPECT_EQ(IsCallback(code), code >= 9000 && code <= 9005) << code;
  }
}

// --- Payloads ---------------------------------------------------------------------------------------

template <typename T, typename Writer, typename Reader>
T RoundTrip(const T& value, Writer write, Reader read) {
  // Writes the value, rewinds, reads it back and returns it for the caller to compare. It also
  // expects the reader to have consumed the whole stream.
  TKDBMemoryStream stream;
  write(stream, value);
  stream.SetPosition(0);
  T result = read(stream);
  EXPECT_EQ(stream.GetPosition(), stream.GetSize());
  return result;
}

// Most fields get non-zero values, so a field the codec skips or misplaces is unlikely to read
// back equal by chance.
TKDBHandshakeRequest SampleHandshake() {
  TKDBHandshakeRequest request;
  request.release = kEngineRelease;
  request.build = kEngineBuild;
  request.product = std::string(kProductIdentifier);
  request.encrypted = true;
  request.process_name = "host:4242";
  request.session_name = "Session1";
  request.session_description = "Billing";
  request.thread_id = 77;
  request.keep_tables_open = true;
  request.record_lock_protocol = 1;
  request.record_lock_retry_count = 15;
  request.record_lock_wait_time = 100;
  request.record_change_detection = true;
  request.force_buffer_flush = false;
  request.progress_time_interval = 1000;
  request.session_option = 3;
  return request;
}

TEST(SessionPayloads, HandshakeBytesAndRoundTrip) {
  const TKDBHandshakeRequest request = SampleHandshake();
  EXPECT_EQ(RoundTrip(request, WriteHandshakeRequest, ReadHandshakeRequest), request);

  TKDBMemoryStream stream;
  WriteHandshakeRequest(stream, request);
  // release 8 + build 4 + product 4+11 + flag 1 + three texts (4+9, 4+8, 4+7) + thread 4 + options
  // 1+1+4+4+1+1+4 + session option 4 + reserved 1.
  EXPECT_EQ(stream.GetSize(), 8 + 4 + 15 + 1 + 13 + 12 + 11 + 4 + 16 + 4 + 1);
  // The 8-byte release, the 4-byte build and the 4-byte product length come first, so the
  // product's characters start at offset 16.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(stream.Data()) + 16, 11), "KDBVCLCSSRC");

  const TKDBHandshakeReply reply{kEngineRelease, kEngineBuild, std::string(kProductIdentifier), 12};
  EXPECT_EQ(RoundTrip(reply, WriteHandshakeReply, ReadHandshakeReply), reply);
}

TEST(SessionPayloads, OlderClientsSendFewerHandshakeFields) {
  struct Case {
    int64_t release;
    int64_t missing_bytes;  // the session option (4) before 2.01, the reserved flag (1) before 2.03
    bool option_read;
  };
  TKDBMemoryStream current;
  WriteHandshakeRequest(current, SampleHandshake());
  // Release 20000 lacks both late fields (5 bytes), 20100 lacks only the reserved flag (1 byte),
  // and 20300 sends the whole payload.
  for (const Case& c : {Case{20000, 5, false}, Case{20100, 1, true}, Case{20300, 0, true}}) {
    TKDBHandshakeRequest request = SampleHandshake();
    request.release = c.release;
    // Set to true so that it reads back true only where it was written; elsewhere the reader
    // leaves it false.
    request.reserved = true;
    TKDBMemoryStream stream;
    WriteHandshakeRequest(stream, request);
    // An old client ends its payload before the fields it does not know.
    EXPECT_EQ(stream.GetSize(), current.GetSize() - c.missing_bytes) << c.release;
    stream.SetPosition(0);
    const TKDBHandshakeRequest read = ReadHandshakeRequest(stream);
    // Where the option was not sent, the reader leaves it at 0 rather than reading the next bytes.
    EXPECT_EQ(read.session_option, c.option_read ? 3 : 0) << c.release;
    EXPECT_EQ(read.reserved, c.missing_bytes == 0) << c.release;
    EXPECT_EQ(stream.GetPosition(), stream.GetSize()) << c.release;
  }
}

TEST(SessionPayloads, ReconnectLoginAndCallbacksRoundTrip) {
  const TKDBReconnectRequest reconnect{kEngineRelease, 1, std::string(kProductIdentifier), true, "host:1", "S", 9, 44};
  EXPECT_EQ(RoundTrip(reconnect, WriteReconnectRequest, ReadReconnectRequest), reconnect);
  const TKDBLoginRequest login{"Administrator", "secret"};
  EXPECT_EQ(RoundTrip(login, WriteLoginRequest, ReadLoginRequest), login);
  const TKDBLoginPrompt prompt{"Administrator", "", true};
  EXPECT_EQ(RoundTrip(prompt, WriteLoginPrompt, ReadLoginPrompt), prompt);
  const TKDBLoginResponse response{true, "Administrator", "pw", false};
  EXPECT_EQ(RoundTrip(response, WriteLoginResponse, ReadLoginResponse), response);
  // Covers a notify with code 0, which writes no text or position, and one with code 700, which
  // does.
  for (const TKDBDebugNotify& notify : {TKDBDebugNotify{12, 0, "", 0, 0}, TKDBDebugNotify{3, 700, "bad", 2, 5}}) {
    EXPECT_EQ(RoundTrip(notify, WriteDebugNotify, ReadDebugNotify), notify);
  }
  // Four callback payloads are written back to back with nothing between them. They must be read
  // in the same order, each reader stopping at its own end.
  TKDBMemoryStream stream;
  WriteProgress(stream, 42);
  WriteCallbackText(stream, "Status");
  WriteDebugState(stream, true);
  WriteGeneralResponse(stream, false);
  // A 4-byte progress, a 4-byte length with 6 characters, and two one-byte flags.
  EXPECT_EQ(stream.GetSize(), 4 + 4 + 6 + 1 + 1);
  stream.SetPosition(0);
  EXPECT_EQ(ReadProgress(stream), 42);
  EXPECT_EQ(ReadCallbackText(stream), "Status");
  EXPECT_TRUE(ReadDebugState(stream));
  EXPECT_FALSE(ReadGeneralResponse(stream));
}

TEST(SessionPayloads, LoginTextsLongerThanFortyAreRefused) {
  const std::string refused = "Login failed (Login not allowed)";
  struct Case {
    size_t user;
    size_t password;
    bool accepted;
  };
  // 40 characters are accepted for user and password alike, and so are empty texts. 41 on either
  // side is refused.
  for (const Case& c : {Case{40, 40, true}, Case{0, 0, true}, Case{41, 1, false}, Case{1, 41, false}}) {
    TKDBMemoryStream stream;
    WriteLoginRequest(stream, {std::string(c.user, 'u'), std::string(c.password, 'p')});
    stream.SetPosition(0);
    // ErrorOf gives (0, empty text) when no exception is thrown, so accepted cases compare against
    // that pair.
    const auto error = ErrorOf([&] { ReadLoginRequest(stream); });
    EXPECT_EQ(error, c.accepted ? std::make_pair(0, std::string()) : std::make_pair(501, refused)) << c.user;
  }
  // A length field that claims far more than the payload holds is refused before any text is made.
  TKDBMemoryStream stream;
  // A negative length is refused with 501 rather than used as a size.
  stream.WriteInt32(-1);
  stream.SetPosition(0);
  EXPECT_EQ(ErrorOf([&] { ReadLoginRequest(stream); }).first, 501);
  // Empties the stream so that it can be reused for the second length.
  stream.SetSize(0);
  // Claims far more than the zero bytes that follow it.
  stream.WriteInt32(0x7fffffff);
  stream.SetPosition(0);
  EXPECT_EQ(ErrorOf([&] { ReadLoginRequest(stream); }).first, 501);
}

TEST(SessionPayloads, ErrorRepliesCarryPositionsFromRelease109) {
  const EKDBException engine_error(700, 3, 14, "Syntax error");
  for (int64_t release : {int64_t{10800}, int64_t{10900}, kEngineRelease}) {
    TKDBMemoryStream stream;
    // The return value is the error's code, for the caller to send as the reply code;
    // ReadErrorReply takes that code back as an argument.
    EXPECT_EQ(WriteErrorReply(stream, engine_error, release), 700);
    // A 4-byte length and the 12 characters of "Syntax error", plus two 4-byte positions from
    // release 10900 on.
    EXPECT_EQ(stream.GetSize(), 4 + 12 + (release >= 10900 ? 8 : 0));
    stream.SetPosition(0);
    const EKDBException read = ReadErrorReply(stream, 700, release);
    EXPECT_EQ(read.ErrorMessage(), "Syntax error");
    EXPECT_EQ(read.ErrorLine(), release >= 10900 ? 3 : 0);
    EXPECT_EQ(read.ErrorColumn(), release >= 10900 ? 14 : 0);
    // what() joins the product's error prefix, the code and the message.
    EXPECT_STREQ(read.what(), "KestrelDB Error #700 Syntax error");
  }
  TKDBMemoryStream stream;
  // An exception that is not an engine error is sent with code 9999 and its what() text as the
  // message.
  EXPECT_EQ(WriteErrorReply(stream, std::runtime_error("disk on fire"), kEngineRelease), 9999);
  stream.SetPosition(0);
  const EKDBException read = ReadErrorReply(stream, 9999, kEngineRelease);
  EXPECT_EQ(read.ErrorMessage(), "disk on fire");
  // Such an error carries no position, so its line reads back as 0.
  EXPECT_EQ(read.ErrorLine(), 0);
}

}  // namespace
}  // namespace kdb
