// The statement request payloads: parameter blocks of every data type, the fields that depend on the
// peer's release, and copying parameter values between a block and a statement's list.
#include "comms/kdbstmtpayloads.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "comms/kdbpayloads.h"
#include "engine/test_errors.h"
#include "engine/types/types_test_util.h"
#include "frame/kdbcommon/kdbmemorystream.h"
#include "types/kdbparams.h"

namespace kdb {
namespace {

using testing::ErrorOf;
using testing::MakeType;

// One parameter of every data type (and subtypes that travel differently), plus a NULL one.
void AddEveryType(TKDBParamValues& params) {
  // The last byte is outside ASCII and the last type argument is nonzero. Since ExpectSameParams
  // compares both the type and the raw bytes, both must survive the round trip unchanged.
  params.Add(pkInput, "VarChar", MakeType(TypeCharacter, 0, 20, 0, 0x0409)).SetAsString("Smith \xE9");
  // The value is two characters in a fixed type declared four long, so the block must give back
  // the same bytes it was given.
  params.Add(pkInput, "Char", MakeType(TypeCharacter, SubtypeFixed, 4)).SetAsString("ab");
  params.Add(pkInput, "Bytes", MakeType(TypeBinary, 0, 8)).SetAsBytes(std::vector<uint8_t>{0, 255, 7});
  params.Add(pkInput, "Blob", MakeType(TypeLob)).SetAsBytes(std::vector<uint8_t>(3000, 0x5A));
  // At 70000 characters this value is longer than 65535, so its length cannot travel in 16 bits.
  params.Add(pkInput, "Clob", MakeType(TypeLob, SubtypeClob)).SetAsString(std::string(70000, 'c'));
  params.Add(pkInput, "Flag", MakeType(TypeBoolean)).SetAsBoolean(true);
  params.Add(pkInput, "Small", MakeType(TypeSmallInt)).SetAsSmallInt(-12);
  // The only input-output parameter, and near the bottom of the int32 range.
  params.Add(pkInputOutput, "Int", MakeType(TypeInteger)).SetAsInteger(-2000000000);
  // 1 << 50 needs more than 32 bits, so the value must travel as a full 64-bit integer.
  params.Add(pkInput, "Big", MakeType(TypeBigInt)).SetAsBigInt(int64_t{1} << 50);
  params.Add(pkInput, "Float", MakeType(TypeFloat)).SetAsFloat(-2.5e-7);
  params.Add(pkInput, "Money", MakeType(TypeDecimal, 0, 0, 2)).SetAsString("-12.34");
  params.Add(pkInput, "Day", MakeType(TypeDate)).SetAsDate(738000);
  // 86399999 is the last millisecond of a day (86400000 - 1).
  params.Add(pkInput, "Clock", MakeType(TypeTime)).SetAsTime(86399999);
  // Day 738000 times 86400000 ms per day, plus 1 ms, gives 63763200000000001. This needs 64 bits
  // and checks that the millisecond part is kept.
  params.Add(pkOutput, "Stamp", MakeType(TypeTimestamp)).SetAsTimestamp(int64_t{738000} * 86400000 + 1);
  params.Add(pkInput, "Months", MakeType(TypeYearMonthInterval, kIntervalYear | kIntervalMonth))
      .SetAsYearMonthInterval(-14, kIntervalYear | kIntervalMonth);
  const int32_t day_to_msecond = kIntervalDay | kIntervalHour | kIntervalMinute | kIntervalSecond | kIntervalMSecond;
  // 90061001 ms is 1 day (86400000) + 1 hour (3600000) + 1 minute (60000) + 1 second (1000) + 1
  // ms, so every field of the span is nonzero.
  params.Add(pkInput, "Span", MakeType(TypeDayTimeInterval, day_to_msecond))
      .SetAsDayTimeInterval(90061001, day_to_msecond);
  // A result-kind parameter that is NULL. It checks that the null flag travels apart from the
  // value bytes.
  params.Add(pkResult, "Nothing", MakeType(TypeInteger)).SetIsNull(true);
}

// Compares the two lists position by position: name, kind, type, null flag and raw value bytes.
// The count is asserted first, so indexing `actual` stays in range.
void ExpectSameParams(const TKDBParamValues& actual, const TKDBParamValues& expected) {
  ASSERT_EQ(actual.Count(), expected.Count());
  for (int32_t i = 0; i < expected.Count(); ++i) {
    SCOPED_TRACE(expected[i].Name());
    EXPECT_EQ(actual[i].Name(), expected[i].Name());
    EXPECT_EQ(actual[i].Kind(), expected[i].Kind());
    EXPECT_EQ(actual[i].Type(), expected[i].Type());
    EXPECT_EQ(actual[i].GetIsNull(), expected[i].GetIsNull());
    EXPECT_EQ(actual[i].GetBytes(), expected[i].GetBytes());
  }
}

TEST(StatementPayloads, ExecuteRequestCarriesFlagsAndAParameterOfEveryType) {
  TKDBParamValues params;
  AddEveryType(params);
  // The flags mix true and false, so a dropped or swapped field would break the equality below.
  const TKDBExecuteStatementRequest request{7, false, true, true, 0, true, false, true};
  TKDBMemoryStream stream;
  WriteExecuteStatementRequest(stream, request, params);

  stream.SetPosition(0);
  TKDBParamValues back;
  EXPECT_EQ(ReadExecuteStatementRequest(stream, back), request);
  // The reader must stop exactly at the end of what the writer produced.
  EXPECT_EQ(stream.GetPosition(), stream.GetSize());
  ExpectSameParams(back, params);
}

TEST(StatementPayloads, PrepareRequestAndReplyRoundTrip) {
  TKDBMemoryStream stream;
  const TKDBPrepareStatementRequest request{3, "CREATE USER \"Bob\" PASSWORD 'x'"};
  WritePrepareStatementRequest(stream, request);
  TKDBParamValues params;
  params.Add(pkInput, "P1", MakeType(TypeCharacter, 0, 30));
  // A parameter of unknown type must also be described in the reply.
  params.Add(pkInput, "P2", MakeType(TypeUnknown));
  WritePrepareStatementReply(stream, 12, params);

  stream.SetPosition(0);
  EXPECT_EQ(ReadPrepareStatementRequest(stream), request);
  TKDBParamValues described;
  // `described` already holds an unrelated parameter. Matching `params` afterwards shows that the
  // reader replaces the list rather than appending to it.
  described.Add(pkOutput, "Stale", MakeType(TypeBoolean));
  EXPECT_EQ(ReadPrepareStatementReply(stream, described), 12);
  EXPECT_EQ(stream.GetPosition(), stream.GetSize());
  ExpectSameParams(described, params);
}

TEST(StatementPayloads, ExecuteReplyFieldsFollowThePeersRelease) {
  struct Case {
    int64_t release;
    bool has_params;
    bool has_statement_result;
  };
  // From these cases: release 10500 sends no parameters, 10600 and later send them, and only 20800
  // and later carry the statement result flag.
  const Case cases[] = {
      {10500, false, false}, {10600, true, false}, {20700, true, false}, {20800, true, true}, {21100, true, true}};
  TKDBParamValues params;
  params.Add(pkOutput, "Out", MakeType(TypeInteger)).SetAsInteger(42);
  const TKDBStatementResultFields sent{true, "plan text", 5, 17, true, 0};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.release);
    TKDBMemoryStream stream;
    WriteExecuteStatementReply(stream, params, sent, c.release);
    // Acts as a sentinel. Reading it back right after the reply shows that the reader consumed no
    // more and no less than the writer wrote for that release.
    stream.WriteInt32(0x5EED);  // whatever follows the reply must be where the reader stops

    stream.SetPosition(0);
    TKDBParamValues back;
    TKDBStatementResultFields expected = sent;
    // For releases that do not carry the flag, the reader must report it as false whatever was
    // sent.
    expected.statement_result = c.has_statement_result && sent.statement_result;
    EXPECT_EQ(ReadExecuteStatementReply(stream, back, c.release), expected);
    EXPECT_EQ(stream.ReadInt32(), 0x5EED);
    EXPECT_EQ(back.Count(), c.has_params ? 1 : 0);
  }
}

TEST(StatementPayloads, TruncatedPayloadsReadWithoutFailing) {
  TKDBParamValues params;
  AddEveryType(params);
  TKDBMemoryStream whole;
  WriteExecuteStatementRequest(whole, TKDBExecuteStatementRequest{}, params);
  // Every cut through the small fields and the first parameters, then a few deep into the LOBs.
  std::vector<int64_t> cuts;
  // Every cut from 0 to 399 bytes, then one every 997 bytes up to the end.
  for (int64_t cut = 0; cut < 400; ++cut) cuts.push_back(cut);
  for (int64_t cut = 400; cut < whole.GetSize(); cut += 997) cuts.push_back(cut);
  for (int64_t cut : cuts) {
    TKDBMemoryStream stream;
    // Copies only the first `cut` bytes of the full payload.
    stream.Write(whole.Data(), static_cast<int32_t>(cut));
    stream.SetPosition(0);
    TKDBParamValues back;
    EXPECT_NO_THROW(ReadExecuteStatementRequest(stream, back)) << cut;
    // A cut payload may yield fewer parameters, but never more than were written.
    EXPECT_LE(back.Count(), params.Count()) << cut;
  }
}

TEST(StatementPayloads, AssigningValuesByPosition) {
  TKDBParamValues target;
  target.Add(pkInput, "Typed", MakeType(TypeInteger)).SetAsInteger(1);
  target.Add(pkInput, "Untyped", MakeType(TypeUnknown));
  target.Add(pkOutput, "Out", MakeType(TypeCharacter, 0, 10)).SetAsString("old");
  target.Add(pkInput, "Missing", MakeType(TypeInteger)).SetAsInteger(9);
  TKDBParamValues source;
  source.Add(pkInput, "a", MakeType(TypeCharacter, 0, 5)).SetAsString("77");
  source.Add(pkInput, "b", MakeType(TypeDecimal, 0, 0, 2)).SetAsString("1.50");
  source.Add(pkOutput, "c", MakeType(TypeInteger)).SetAsInteger(5);

  // Outputs only: the inputs keep their values.
  AssignParamValues(target, source, true);
  EXPECT_EQ(target[0].AsInteger(), 1);
  EXPECT_EQ(target[2].AsString(), "5");
  EXPECT_EQ(target[3].AsInteger(), 9);

  // All: converted to the declared type, an unknown type taken from the value, a missing value NULL.
  AssignParamValues(target, source, false);
  EXPECT_EQ(target[0].DataType(), TypeInteger);
  EXPECT_EQ(target[0].AsInteger(), 77);
  EXPECT_EQ(target[1].Type(), MakeType(TypeDecimal, 0, 0, 2));
  EXPECT_EQ(target[1].AsString(), "1.50");
  EXPECT_TRUE(target[3].GetIsNull());

  // "x7" cannot convert to an integer, so assigning all raises error 1011 naming the target
  // parameter "Typed", not the source one.
  source[0].SetAsString("x7");
  EXPECT_EQ(ErrorOf([&] { AssignParamValues(target, source, false); }),
            std::make_pair(1011, std::string("An error occurred with the parameter Typed (A conversion error occurred)")));
}

}  // namespace
}  // namespace kdb
