// Every wire payload through its one field list: written and read back whole, and read from every
// truncation of its bytes.
#include "comms/kdbpayloadio.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "comms/kdbpayloads.h"
#include "comms/kdbstmtpayloads.h"
#include "engine/test_errors.h"
#include "engine/types/types_test_util.h"
#include "frame/kdbcommon/kdbmemorystream.h"
#include "frame/kdberror.h"
#include "frame/kdbversion.h"

namespace kdb {
namespace {

using testing::ErrorOf;
using testing::MakeType;

// One payload: writes a sample; reads it back and tells whether it came back equal.
struct PayloadCase {
  // Passed to SCOPED_TRACE, so a failing expectation names the payload it came from.
  std::string name;
  // Appends the sample's bytes at the stream's position. Both tests call it on an empty stream, so
  // the payload starts at offset 0.
  std::function<void(TKDBMemoryStream&)> write;
  // Reads from the stream's position and returns false on any mismatch. The truncation test calls
  // it only to see that it does not throw, so its result is ignored there.
  std::function<bool(TKDBMemoryStream&)> read_back;
};

// Turns any payload type that WritePayload and ReadPayload<Payload> accept, and that compares with
// ==, into a case. peer_release goes to both the writer and the reader, so both sides lay out the
// fields of the same release.
template <class Payload>
PayloadCase Sample(std::string name, Payload sample, int64_t peer_release = kEngineRelease) {
  // The lambdas capture the sample by value, so each case keeps its own copy after AllPayloads
  // returns.
  return {std::move(name), [=](TKDBMemoryStream& out) { WritePayload(out, sample, peer_release); },
          [=](TKDBMemoryStream& in) { return ReadPayload<Payload>(in, peer_release) == sample; }};
}

// Holds an input text, a negative input-output integer and a null result, so one parameter block
// carries a string, a signed number and a null flag. It is rebuilt for every write and every
// comparison.
TKDBParamValues SampleParams() {
  TKDBParamValues params;
  params.Add(pkInput, "Name", MakeType(TypeCharacter, 0, 20)).SetAsString("Smith");
  params.Add(pkInputOutput, "Count", MakeType(TypeInteger)).SetAsInteger(-7);
  params.Add(pkResult, "Nothing", MakeType(TypeInteger)).SetIsNull(true);
  return params;
}

// Compares index by index on name, type and raw bytes. A differing count returns false before any
// parameter is looked at.
bool SameParams(const TKDBParamValues& a, const TKDBParamValues& b) {
  if (a.Count() != b.Count()) return false;
  for (int32_t i = 0; i < a.Count(); ++i) {
    if (a[i].Name() != b[i].Name() || a[i].Type() != b[i].Type() || a[i].GetBytes() != b[i].GetBytes()) return false;
  }
  return true;
}

std::vector<PayloadCase> AllPayloads() {
  TKDBHandshakeRequest handshake;
  // Assigning through the TKDBClientIdentity reference fills the inherited identity fields from
  // one brace list; the lines below set the handshake's own fields.
  static_cast<TKDBClientIdentity&>(handshake) = {kEngineRelease, 1, "KDBVCLCSSRC", true, "host:42", "S1"};
  handshake.session_description = "Billing";
  handshake.thread_id = 77;
  handshake.keep_tables_open = true;
  handshake.record_lock_protocol = 1;
  handshake.record_lock_retry_count = 15;
  handshake.record_lock_wait_time = 100;
  handshake.record_change_detection = true;
  handshake.progress_time_interval = 1000;
  handshake.session_option = 3;
  // Clients of releases before 2.01 do not send the session option, so a handshake at release
  // 20000 reads it back as 0. This copy sets it to 0 so that it still compares equal.
  TKDBHandshakeRequest old_handshake = handshake;
  old_handshake.release = 20000;
  old_handshake.session_option = 0;
  TKDBReconnectRequest reconnect;
  static_cast<TKDBClientIdentity&>(reconnect) = {kEngineRelease, 1, "KDBVCLCSSRC", false, "host:42", "S1"};
  reconnect.thread_id = 9;
  reconnect.session_id = 44;
  // The older result is written and read at peer release 20700. It differs from the current one
  // only in its last two fields.
  const TKDBStatementResultFields result{true, "plan", 5, 17, true, 0};
  const TKDBStatementResultFields old_result{true, "plan", 5, 17, false, 3};

  // Each Sample uses kEngineRelease unless a third argument names the peer's release.
  std::vector<PayloadCase> cases = {
      Sample("handshake", handshake),
      Sample("handshake of release 2.00", old_handshake),
      Sample("handshake reply", TKDBHandshakeReply{kEngineRelease, 1, "KDBVCLCSSRC", 12}),
      Sample("reconnect", reconnect),
      Sample("login", TKDBLoginRequest{"Administrator", std::string(40, 'p')}),
      Sample("login prompt", TKDBLoginPrompt{"Administrator", "", true}),
      Sample("login response", TKDBLoginResponse{true, "Bob", "pw", false}),
      Sample("debug notify", TKDBDebugNotify{12, 0, "", 0, 0}),
      Sample("debug notify with error", TKDBDebugNotify{3, 700, "bad", 2, 5}),
      Sample("handle", TKDBHandlePayload{-5}),
      Sample("text", TKDBTextPayload{"KDBSrvr"}),
      Sample("date and time", TKDBDateTimePayload{45000.25}),
      Sample("flag", TKDBSingleValue<bool>{true}),
      Sample("open", TKDBOpenRequest{"Configuration", true}),
      Sample("prepare statement", TKDBPrepareStatementRequest{3, "SELECT 1"}),
      Sample("statement result", result),
      Sample("statement result of release 2.07", old_result, 20700),
  };
  // The payloads that carry a parameter block or an exception go through their functions.
  cases.push_back({"prepare statement reply",
                   [](TKDBMemoryStream& out) { WritePrepareStatementReply(out, 12, SampleParams()); },
                   [](TKDBMemoryStream& in) {
                     TKDBParamValues params;
                     // The reader returns the statement handle (12 here) and fills params. Both
                     // must match what was written.
                     return ReadPrepareStatementReply(in, params) == 12 && SameParams(params, SampleParams());
                   }});
  // Captured by value below, so the same request is written and then compared with ==.
  const TKDBExecuteStatementRequest execute{7, false, true, true, 0, true, false, true};
  cases.push_back({"execute statement",
                   [=](TKDBMemoryStream& out) { WriteExecuteStatementRequest(out, execute, SampleParams()); },
                   [=](TKDBMemoryStream& in) {
                     TKDBParamValues params;
                     return ReadExecuteStatementRequest(in, params) == execute && SameParams(params, SampleParams());
                   }});
  // Each case is built at peer release 10500 and at the current release. The reply and the error
  // reply lay out fields by the thresholds tested below.
  for (int64_t release : {int64_t{10500}, kEngineRelease}) {
    cases.push_back({"execute statement reply of " + std::to_string(release),
                     [=](TKDBMemoryStream& out) { WriteExecuteStatementReply(out, SampleParams(), result, release); },
                     [=](TKDBMemoryStream& in) {
                       TKDBParamValues params;
                       TKDBStatementResultFields expected = result;
                       // Whatever the sample holds, the flag is expected to be true only when the
                       // release reaches kReleaseStatementFlag.
                       expected.statement_result = release >= kReleaseStatementFlag;
                       // Below kReleaseCursorFlag the reply carries no parameter values, so an
                       // empty list is expected.
                       return ReadExecuteStatementReply(in, params, release) == expected &&
                              SameParams(params, release >= kReleaseCursorFlag ? SampleParams() : TKDBParamValues());
                     }});
    cases.push_back({"error reply of " + std::to_string(release),
                     [=](TKDBMemoryStream& out) { WriteErrorReply(out, EKDBException(700, 3, 14, "Syntax"), release); },
                     [=](TKDBMemoryStream& in) {
                       // The error code is passed in by the caller, not read from the payload; 700
                       // is the code the writer was given.
                       const EKDBException error = ReadErrorReply(in, 700, release);
                       // Below kReleaseErrorPosition no line or column is sent, so both read back
                       // as 0.
                       const bool positioned = release >= kReleaseErrorPosition;
                       return error.ErrorMessage() == "Syntax" && error.ErrorLine() == (positioned ? 3 : 0) &&
                              error.ErrorColumn() == (positioned ? 14 : 0);
                     }});
  }
  return cases;
}

TEST(PayloadFields, EveryPayloadComesBackWholeAndTheReaderStopsWhereTheWriterDid) {
  for (const PayloadCase& c : AllPayloads()) {
    SCOPED_TRACE(c.name);
    TKDBMemoryStream stream;
    c.write(stream);
    // The size is taken before the marker is appended, so it is the payload's own length.
    const int64_t size = stream.GetSize();
    stream.WriteInt32(0x5EED);  // whatever follows the payload must be where the reader stops
    stream.SetPosition(0);
    EXPECT_TRUE(c.read_back(stream));
    // Fails if the reader stopped short of the payload's end or ran on into the marker.
    EXPECT_EQ(stream.GetPosition(), size);
    // The marker is still readable intact, so the reader did not disturb the bytes after it.
    EXPECT_EQ(stream.ReadInt32(), 0x5EED);
  }
}

// The wire bytes of the small payloads, as the protocol lays them out.
TEST(PayloadFields, SmallPayloadsHaveTheirWireBytes) {
  struct Case {
    std::string name;
    std::function<void(TKDBMemoryStream&)> write;
    std::string bytes;
  };
  using namespace std::string_literals;
  // The s suffix makes std::string literals, which keep their embedded zero bytes. Integers are
  // little-endian, so 0x01020304 comes out as 4,3,2,1. A text is a four-byte length and then its
  // characters, a flag is one byte, and 1.0 appears as its IEEE-754 bytes, low byte first. A debug
  // notify with code 0 stops after its two integers, so "ignored",1,1 leave no bytes. The execute
  // request is 4+1+1+1+4+1+1+1 bytes of fields, followed by four zero bytes from the empty
  // parameter block: 18 in all.
  const Case cases[] = {
      {"open", [](TKDBMemoryStream& out) { WritePayload(out, TKDBOpenRequest{"Cfg", true}); }, "\3\0\0\0Cfg\1"s},
      {"handle", [](TKDBMemoryStream& out) { WritePayload(out, TKDBHandlePayload{0x01020304}); }, "\4\3\2\1"s},
      {"text", [](TKDBMemoryStream& out) { WritePayload(out, TKDBTextPayload{"ab"}); }, "\2\0\0\0ab"s},
      {"date and time", [](TKDBMemoryStream& out) { WritePayload(out, TKDBDateTimePayload{1.0}); },
       "\0\0\0\0\0\0\xF0\x3F"s},
      {"login", [](TKDBMemoryStream& out) { WriteLoginRequest(out, {"u", ""}); }, "\1\0\0\0u\0\0\0\0"s},
      {"debug notify", [](TKDBMemoryStream& out) { WriteDebugNotify(out, {2, 0, "ignored", 1, 1}); },
       "\2\0\0\0\0\0\0\0"s},
      {"execute", [](TKDBMemoryStream& out) { WriteExecuteStatementRequest(out, {5, true, false, true, 0, false, true, false}, {}); },
       "\5\0\0\0\1\0\1\0\0\0\0\0\1\0\0\0\0\0"s},
  };
  for (const Case& c : cases) {
    TKDBMemoryStream stream;
    c.write(stream);
    // Compares exactly GetSize bytes of the buffer, zero bytes included.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(stream.Data()), stream.GetSize()), c.bytes) << c.name;
  }
}

TEST(PayloadFields, TruncatedPayloadsReadWithoutFailingOrReadingPastTheirEnd) {
  for (const PayloadCase& c : AllPayloads()) {
    SCOPED_TRACE(c.name);
    TKDBMemoryStream whole;
    c.write(whole);
    // Every cut from 0 up to one byte short of the whole payload; the whole payload is covered by
    // the first test.
    for (int64_t cut = 0; cut < whole.GetSize(); ++cut) {
      TKDBMemoryStream stream;
      // Copies only the first cut bytes into a fresh stream, so the stream ends inside the
      // payload.
      stream.Write(whole.Data(), static_cast<int32_t>(cut));
      stream.SetPosition(0);
      // The read result is ignored; only the absence of an exception is required.
      EXPECT_NO_THROW(c.read_back(stream)) << cut;
      // The reader may stop anywhere, but never beyond the bytes the stream holds.
      EXPECT_LE(stream.GetPosition(), cut);
    }
  }
}

TEST(PayloadFields, ALengthBeyondThePayloadTakesOnlyTheBytesLeft) {
  TKDBMemoryStream stream;
  // The database field, followed by the sql text's length.
  stream.WriteInt32(3);
  stream.WriteInt32(0x7fffffff);  // a text length far beyond the payload
  stream.WriteFixedString("abc", 3);
  stream.SetPosition(0);
  // A TKDBPrepareStatementRequest read at the default release: the int32 3, then a text.
  const auto request = ReadPayload<TKDBPrepareStatementRequest>(stream);
  EXPECT_EQ(request.database, 3);
  // The text gets the three bytes that remain, not the 0x7fffffff it claimed.
  EXPECT_EQ(request.sql, "abc");
  EXPECT_EQ(stream.GetPosition(), stream.GetSize());

  // A bounded text refuses such a length before it takes any byte.
  stream.SetPosition(0);
  std::string text;
  TKDBPayloadReader reader(stream);
  // With a limit of 40, the length 3 passes and three bytes are taken, which are the first bytes
  // of the large length field.
  reader(TKDBBoundedText{text, 40, RefuseLoginText});  // the first field, 3, is a fine length
  EXPECT_EQ(text.size(), 3u);
  // The next length, 0x7fffffff, exceeds 40, so RefuseLoginText raises error 501; ErrorOf yields
  // the code as .first.
  EXPECT_EQ(ErrorOf([&] { reader(TKDBBoundedText{text, 40, RefuseLoginText}); }).first, 501);
}

}  // namespace
}  // namespace kdb
