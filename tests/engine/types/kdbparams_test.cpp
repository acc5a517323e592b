/*
 * Checks lists of values and named parameters. TKDBValues either owns its items and deletes them
 * or only borrows them. TKDBParamValues finds parameters by name and round-trips through a memory
 * stream. Errors raised on a parameter carry its name, and TKDBReferenceValue forwards reads and
 * writes to the value it points at.
 */
#include "types/kdbparams.h"

#include <gtest/gtest.h>

#include <functional>

#include "frame/kdberror.h"
#include "types/kdbrefvalue.h"

#include "engine/test_errors.h"
#include "engine/types/types_test_util.h"

namespace kdb {
namespace {

using testing::ErrorOf;
using testing::MakeType;

// Records the order in which values are destroyed.
class TracedValue : public TKDBContainedValue {
 public:
  // Each instance appends its id to the shared log when destroyed, which shows the order of
  // deletion. The log must outlive every instance.
  TracedValue(int id, std::vector<int>& log) : TKDBContainedValue(MakeType(TypeCharacter)), id_(id), log_(log) {}
  ~TracedValue() override { log_.push_back(id_); }

 private:
  int id_;
  std::vector<int>& log_;
};

// An owning list deletes its items from the last added back to the first. A list built with false
// only borrows, so value 9 is not deleted by it and is absent from the log at the check.
TEST(ValuesTest, OwningListsFreeLastToFirst) {
  std::vector<int> log;
  TracedValue outside(9, log);
  {
    TKDBValues borrowed(false);
    borrowed.Add(&outside);
    TKDBValues owned;
    for (int id = 1; id <= 3; ++id) owned.Add(new TracedValue(id, log));
    EXPECT_EQ(owned.Count(), 3);
    // Indexing yields the stored value itself, so the setter reaches the TracedValue.
    owned[1].SetAsString("x");
    EXPECT_EQ(owned[1].GetString(), "x");
  }
  EXPECT_EQ(log, (std::vector<int>{3, 2, 1}));
}

// ByName and Find compare names without regard to case, with high bytes folded as well. For a
// missing name, Find returns nullptr while ByName raises error 401.
TEST(ValuesTest, ParametersAreFoundByNameIgnoringCase) {
  TKDBParamValues params;
  params.Add(pkInput, "Count", MakeType(TypeInteger));
  params.Add(pkOutput, "\xE9t\xE9", MakeType(TypeCharacter, 0, 10));
  EXPECT_EQ(&params.ByName("COUNT"), &params[0]);
  EXPECT_EQ(&params.ByName("\xC9T\xC9"), &params[1]);
  EXPECT_EQ(params.Find("Missing"), nullptr);
  EXPECT_EQ(ErrorOf([&] { params.ByName("Missing"); }),
            std::make_pair(401, std::string("The parameter Missing does not exist")));
}

// The value's own error reason is wrapped in a message that names the parameter.
TEST(ValuesTest, ParameterErrorsNameTheParameter) {
  TKDBParamValue param(pkInput, "P_Prefix", MakeType(TypeCharacter, 0, 3));
  EXPECT_EQ(ErrorOf([&] { param.SetAsString("abcd"); }).second,
            "An error occurred with the parameter P_Prefix (The value would result in truncation)");
  TKDBParamValue number(pkInput, "P_Number", MakeType(TypeInteger));
  TKDBContainedValue literal(MakeType(TypeCharacter));
  literal.SetAsString("12x");
  EXPECT_EQ(ErrorOf([&] { number.Assign(literal); }).second,
            "An error occurred with the parameter P_Number (A conversion error occurred)");
  // The failed assignment leaves the parameter as it was, here still null.
  EXPECT_TRUE(number.GetIsNull());
}

TEST(ValuesTest, ParameterListsRoundTripThroughTheStream) {
  TKDBParamValues params;
  params.Add(pkInput, "Name", MakeType(TypeCharacter, SubtypeFixed, 20, 0, 0x0409)).SetAsString("Smith");
  params.Add(pkInputOutput, "Money", MakeType(TypeDecimal, 0, 0, 2)).SetAsString("12.34");
  params.Add(pkResult, "Nothing", MakeType(TypeTimestamp));
  TKDBMemoryStream stream;
  params.WriteToStream(stream);

  stream.SetPosition(0);
  TKDBParamValues back;
  // Reading replaces the existing contents, so the stale entry disappears and the count is three.
  back.Add(pkInput, "Stale", MakeType(TypeBoolean));
  back.ReadFromStream(stream);
  // Reading consumes exactly the bytes written. The type check also covers the collation given to
  // Name.
  EXPECT_EQ(stream.GetPosition(), stream.GetSize());
  ASSERT_EQ(back.Count(), 3);
  for (int32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(back[i].Name(), params[i].Name());
    EXPECT_EQ(back[i].Kind(), params[i].Kind());
    EXPECT_EQ(back[i].Type(), params[i].Type());
    EXPECT_EQ(back[i].GetIsNull(), params[i].GetIsNull());
    EXPECT_EQ(back[i].AsString(), params[i].AsString());
  }
  EXPECT_EQ(back[0].Collation(), 0x0409);
  EXPECT_EQ(back[1].AsString(), "12.34");
}

TEST(ValuesTest, ReferencesReadAndWriteTheirTarget) {
  TKDBParamValue param(pkInput, "P", MakeType(TypeSmallInt));
  TKDBReferenceValue reference(&param);
  EXPECT_EQ(reference.DataType(), TypeSmallInt);
  reference.SetAsString("123");
  EXPECT_EQ(param.GetSmallInt(), 123);
  EXPECT_EQ(reference.AsInteger(), 123);
  // An error raised through the reference names the target parameter, and the failed write leaves
  // 123 in place.
  EXPECT_EQ(ErrorOf([&] { reference.SetAsInteger(40000); }).second,
            "An error occurred with the parameter P (The value is out of the range of permissible values for "
            "the SmallInt type)");
  EXPECT_EQ(param.GetSmallInt(), 123);
  reference.SetIsNull(true);
  EXPECT_TRUE(param.GetIsNull());
  // The reference holds no value of its own and reports no more memory than its target.
  EXPECT_LT(reference.GetMemorySize(), param.GetMemorySize() + 1);
}

}  // namespace
}  // namespace kdb
