// Collections re-read from a stream keep the objects that survive: same addresses, same IDs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/kdbconfig.h"
#include "frame/kdbcommon/kdbmemorystream.h"

namespace kdb::testing {
namespace {

// Creates a named job inside the config's job collection and returns the collection's own object,
// so the tests can keep its address and compare it after a read.
TKDBJob& AddJob(TKDBConfig& config, const std::string& name) {
  return config.Jobs().Create([&](TKDBJob& job) { job.SetName(name); });
}

TEST(CollectionMergeTest, ReorderedExtendedAndShrunkStreamKeepsSurvivors) {
  TKDBConfig config("KDBConfig");
  TKDBJob* first = &AddJob(config, "First");
  TKDBJob* second = &AddJob(config, "Second");
  TKDBJob* third = &AddJob(config, "Third");
  TKDBJob* fourth = &AddJob(config, "Fourth");
  // The IDs are captured before the read so the test can check that each surviving object keeps
  // the ID it had.
  const std::vector<int32_t> ids{first->ID(), second->ID(), third->ID(), fourth->ID()};

  // What another process stored: Third, First, a new job, Fourth renamed; Second dropped.
  TKDBConfig other("KDBConfig");
  // Fresh is built in a separate config so it never enters this config's jobs; the ID 900 lets the
  // test recognise it after the read.
  TKDBJob& fresh = AddJob(other, "Fresh");
  fresh.SetID(900);
  TKDBMemoryStream stream;
  // The stream holds a member count followed by that many members; four are written, in the order
  // Third, First, Fresh, Fourth.
  stream.WriteInt32(4);
  for (const TKDBJob* job : {third, first, static_cast<TKDBJob*>(&fresh)}) job->WriteToStream(stream, false);
  // Fourth is renamed only while it is written and is given its old name back afterwards, so the
  // read itself must bring "Renamed" into the existing object.
  fourth->SetName("Renamed");
  fourth->WriteToStream(stream, false);
  fourth->SetName("Fourth");
  // Rewinds so the read starts at the count.
  stream.SetPosition(0);

  std::vector<std::string> dropped;
  // Records the name of every member the read removes, in the order they are removed.
  config.SetOnMemberDropped([&](TKDBConfigObject& member) { dropped.push_back(member.Name()); });
  config.Jobs().ReadFromStream(stream);

  // The collection takes the stream's order: the three survivors stay the same objects, and Fresh
  // is a new object holding the stored ID and name.
  ASSERT_EQ(config.Jobs().Count(), 4);
  EXPECT_EQ(&config.Jobs().At(0), third);
  EXPECT_EQ(&config.Jobs().At(1), first);
  EXPECT_EQ(config.Jobs().At(2).ID(), 900);
  EXPECT_EQ(config.Jobs().At(2).Name(), "Fresh");
  EXPECT_EQ(&config.Jobs().At(3), fourth);
  EXPECT_EQ(fourth->Name(), "Renamed");
  // Both the current name and the loaded name take the stored value.
  EXPECT_EQ(fourth->LoadedName(), "Renamed");
  EXPECT_EQ(third->ID(), ids[2]);
  EXPECT_EQ(first->ID(), ids[0]);
  EXPECT_EQ(fourth->ID(), ids[3]);
  // Positions are renumbered 0 to 3 to match the new order.
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(config.Jobs().At(i).Position(), i);
  EXPECT_EQ(dropped, std::vector<std::string>{"Second"});
  // Second was dropped exactly once and can no longer be found by its old ID.
  EXPECT_EQ(config.Jobs().FindID(ids[1]), nullptr);
  (void)second;
}

TEST(CollectionMergeTest, SystemMembersStayWhateverTheStreamHolds) {
  TKDBConfig config("KDBConfig");
  // The system user is never written below, yet it is expected to stay at position 0.
  TKDBUser* system = &config.SystemUser();
  TKDBUser* ann = &config.Users().Create([](TKDBUser& user) { user.SetName("Ann"); });
  TKDBUser* bob = &config.Users().Create([](TKDBUser& user) {
    user.SetName("Bob");
    user.SetUserNumber(4);
  });
  // Bob gets a grant of the public role, so the test can check that a nested object under a
  // surviving member survives as well.
  bob->Roles().Create([&](TKDBUserRole& granted) { granted.SetRoleID(config.PublicRole().ID()); });
  TKDBUserRole* bobs_grant = &bob->Roles().At(0);

  // Stored: only Bob, with his grant, and a new user Carl; Administrator and Ann are gone.
  TKDBMemoryStream stream;
  // Two members follow: Bob, then Carl.
  stream.WriteInt32(2);
  bob->WriteToStream(stream, false);
  TKDBConfig other("KDBConfig");
  TKDBUser& carl = other.Users().Create([](TKDBUser& user) { user.SetName("Carl"); });
  carl.SetID(700);
  carl.WriteToStream(stream, false);
  stream.SetPosition(0);

  std::vector<std::string> dropped;
  config.SetOnMemberDropped([&](TKDBConfigObject& member) { dropped.push_back(member.Name()); });
  config.Users().ReadFromStream(stream);

  // Three users: the system user, kept whatever the stream holds, then Bob and Carl in stream
  // order.
  ASSERT_EQ(config.Users().Count(), 3);
  EXPECT_EQ(&config.Users().At(0), system);
  EXPECT_EQ(&config.Users().At(1), bob);
  EXPECT_EQ(&bob->Roles().At(0), bobs_grant);
  EXPECT_EQ(config.Users().At(2).Name(), "Carl");
  // Ann and Administrator are both missing from the stream; the config holds Administrator without
  // the test creating it, and the callback sees it after Ann.
  EXPECT_EQ(dropped, (std::vector<std::string>{"Ann", "Administrator"}));
  (void)ann;
}

TEST(CollectionMergeTest, EmptyStreamDropsEveryStoredMember) {
  TKDBConfig config("KDBConfig");
  AddJob(config, "Only");
  TKDBMemoryStream stream;
  // A count of zero with no members after it.
  stream.WriteInt32(0);
  stream.SetPosition(0);
  config.Jobs().ReadFromStream(stream);
  // The one job is dropped.
  EXPECT_EQ(config.Jobs().Count(), 0);
  EXPECT_EQ(config.Roles().Count(), 2);  // system roles are not in any stream
}

}  // namespace
}  // namespace kdb::testing
