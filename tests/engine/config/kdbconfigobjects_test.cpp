// Records of the configuration classes: exact bytes, round trips, older layouts, and the checks that
// names, duplicates, maximums, system objects and references get.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/kdbconfig.h"
#include "config/kdbconfigobjects.h"
#include "engine/config/config_test_util.h"

namespace kdb::testing {
namespace {

// Not a real password: only the bytes of a stored text matter here.
const std::string kUserSecret = "s3-" + std::to_string(41);

// Built-in objects take IDs 3..22 (see TKDBConfig), so the first object a test adds gets 23.
constexpr int32_t kFirstFreeID = 23;

// fresh builds an empty member of the same class in a given tree, so the expected bytes can be
// read back into it.
struct RecordCase {
  std::string label;
  const TKDBConfigObject* object;
  Bytes expected;
  std::function<std::unique_ptr<TKDBConfigObject>(TKDBConfig&)> fresh;
};

class ConfigRecordTest : public ::testing::Test {
 protected:
  // Creation order fixes the IDs Cases expects. Each object, including the granted role and the
  // privilege, takes the next ID from kFirstFreeID on. Moving or adding a Create here shifts every
  // expected record.
  ConfigRecordTest() {
    ann_ = &config_.Users().Create([](TKDBUser& user) {
      user.SetName("Ann");
      user.SetDescription("Clerk");
      user.SetAttributes("a=1");
      user.SetPassword(kUserSecret);
      user.SetPasswordLastChanged(123456789012);
      user.SetLoginDisabled(true);
      user.SetUserNumber(3);
    });
    ann_->Roles().Create([&](TKDBUserRole& granted) {
      // The grant refers to the built-in Public role by its ID, not by name.
      granted.SetRoleID(config_.PublicRole().ID());
      granted.SetGrantor("Administrator");
    });
    clerks_ = &config_.Roles().Create([](TKDBRole& role) {
      role.SetName("Clerks");
      role.SetAttributes("x");
    });
    sales_ = &config_.Databases().Create([](TKDBDatabaseContainer& database) {
      database.SetName("Sales");
      database.SetPath("/data/sales");
      database.SetEncryptedCatalog(true);
      database.SetDefaultCollation(3);
      database.SetCreator("Ann");
    });
    sales_->Privileges().Create([](TKDBPrivilege& privilege) {
      privilege.SetKind(pkInsert);
      privilege.SetGrantee("Public");
      privilege.SetGrantor("Ann");
    });
    store_ = &config_.Stores().Create([](TKDBStore& store) {
      store.SetName("Backups");
      store.SetCreator("Ann");
      // Settings are copied, edited and set back as a whole.
      TKDBStoreSettings settings = store.Settings();
      settings.path = "/srv/backups";
      settings.store_number = 1;
      store.SetSettings(settings);
    });
    job_ = &config_.Jobs().Create([](TKDBJob& job) {
      job.SetName("Purge");
      TKDBJobSchedule schedule;
      schedule.run_as_user = "Ann";
      schedule.category = "Nightly";
      schedule.schedule_type = 1;
      schedule.start_date = 738000;
      schedule.start_time = 3600000;
      schedule.weekdays[0] = true;
      schedule.months.fill(true);
      schedule.body = "BEGIN END";
      schedule.changed_at_version = 20500;
      schedule.job_number = 1;
      job.SetSchedule(schedule);
    });
    module_ = &config_.Modules().Create([](TKDBModule& module) {
      module.SetName("Filters");
      module.SetFilePath("/lib/filters.so");
      module.SetModuleNumber(1);
    });
    filter_ = &config_.TextFilters().Create([](TKDBTextFilter& filter) {
      filter.SetName("Pdf");
      filter.SetFilterType("PDF");
      filter.SetModuleName("Filters");
    });
    generator_ = &config_.WordGenerators().Create([](TKDBWordGenerator& generator) {
      generator.SetName("Stems");
      generator.SetModuleName("Filters");
    });
    migrator_ = &config_.Migrators().Create([](TKDBMigrator& migrator) {
      migrator.SetName("Legacy");
      migrator.SetModuleName("Filters");
    });
  }

  std::vector<RecordCase> Cases() const {
    // This sequence mirrors the creation order in the constructor: granted follows ann, and
    // privilege follows sales.
    int32_t id = kFirstFreeID;
    const int32_t ann = id++, granted = id++, clerks = id++, sales = id++, privilege = id++, store = id++,
                  job = id++, module = id++, filter = id++, generator = id++, migrator = id++;
    Bytes job_bytes;
    // Values the constructor never sets, such as the I64 after the empty description, come from
    // the job's defaults.
    job_bytes.Named(job, "Purge", "").Str("").I64(10000).Str("Ann").Str("Nightly");
    job_bytes.I32(1).I32(738000).I32(0).I32(3600000).I32(0).I32(0);
    // Seven weekday flags with only the first set, then twelve month flags all set by months.fill.
    for (int day = 0; day < 7; ++day) job_bytes.Bool(day == 0);
    job_bytes.I32(0).I32(0).I32(0);
    for (int month = 0; month < 12; ++month) job_bytes.Bool(true);
    job_bytes.Str("BEGIN END").I64(0).I64(20500).I32(1);
    // In the user record, the granted-role list follows user number 3 as 4096, a count of 1, and
    // the granted record.
    return {
        {"user", ann_,
         Bytes().Named(ann, "Ann", "Clerk").Str("a=1").Str(kUserSecret).I64(123456789012).Bool(true).I32(3)
             .I32(4096).I32(1).Unnamed(granted).I32(config_.PublicRole().ID()).Str("Administrator"),
         [](TKDBConfig& c) { return c.Users().CreateMember(); }},
        {"role", clerks_, Bytes().Named(clerks, "Clerks", "").Str("x"),
         [](TKDBConfig& c) { return c.Roles().CreateMember(); }},
        {"database", sales_,
         Bytes().Named(sales, "Sales", "").Str("").Str("Ann").I32(1).Unnamed(privilege).I32(1).Str("Public")
             .Str("Ann").Str("/data/sales").Bool(false).Bool(true).I32(4096).I32(3),
         [](TKDBConfig& c) { return c.Databases().CreateMember(); }},
        {"store", store_,
         Bytes().Named(store, "Backups", "").Str("").Str("Ann").I32(0).I32(1).Str("/srv/backups").Bool(false)
             .Str("127.0.0.1").Str("").I32(12010).Str("").Str("kdb_signature").Bool(false).Str("quirkmantel")
             .I32(6).I32(180).Bool(true).I32(60).Str("").Str("").Str("").I32(1),
         [](TKDBConfig& c) { return c.Stores().CreateMember(); }},
        {"job", job_, job_bytes, [](TKDBConfig& c) { return c.Jobs().CreateMember(); }},
        {"module", module_, Bytes().Named(module, "Filters", "").Str("/lib/filters.so").I32(1),
         [](TKDBConfig& c) { return c.Modules().CreateMember(); }},
        {"text filter", filter_, Bytes().Named(filter, "Pdf", "").Str("PDF").Str("Filters"),
         [](TKDBConfig& c) { return c.TextFilters().CreateMember(); }},
        {"word generator", generator_, Bytes().Named(generator, "Stems", "").Str("Filters"),
         [](TKDBConfig& c) { return c.WordGenerators().CreateMember(); }},
        {"migrator", migrator_, Bytes().Named(migrator, "Legacy", "").Str("Filters"),
         [](TKDBConfig& c) { return c.Migrators().CreateMember(); }},
    };
  }

  TKDBConfig config_{"KDBConfig"};
  TKDBUser* ann_;
  TKDBRole* clerks_;
  TKDBDatabaseContainer* sales_;
  TKDBStore* store_;
  TKDBJob* job_;
  TKDBModule* module_;
  TKDBTextFilter* filter_;
  TKDBWordGenerator* generator_;
  TKDBMigrator* migrator_;
};

TEST_F(ConfigRecordTest, EveryClassWritesItsFieldsInStoredOrder) {
  for (const RecordCase& c : Cases()) {
    // Compares each record byte for byte, so a reordered or missing field fails with the class
    // label.
    EXPECT_EQ(RecordOf(*c.object), c.expected.Get()) << c.label;
  }
}

TEST_F(ConfigRecordTest, EveryRecordReadsBackIntoTheSameBytes) {
  // A separate tree receives the copies, so their IDs come only from the stored bytes and cannot
  // clash with the fixture's objects.
  TKDBConfig other("KDBConfig");
  for (const RecordCase& c : Cases()) {
    std::unique_ptr<TKDBConfigObject> copy = c.fresh(other);
    TKDBMemoryStream stream = c.expected.Stream();
    copy->ReadFromStream(stream);
    // The whole record must be consumed, which proves the reader takes exactly the fields the
    // writer stores.
    EXPECT_EQ(stream.GetPosition(), stream.GetSize()) << c.label;
    EXPECT_EQ(RecordOf(*copy), c.expected.Get()) << c.label;
    EXPECT_EQ(copy->ID(), c.object->ID()) << c.label;
    EXPECT_EQ(copy->LoadedName(), c.object->GetName()) << c.label;
  }
}

TEST(ConfigTreeTest, AdministratorPasswordComesFromTheSetting) {
  TKDBEngineManagerSettings settings(nullptr);
  // A tree built without a password argument takes the settings' default administrator password.
  // The second constructor argument overrides it.
  EXPECT_EQ(TKDBConfig("KDBConfig").Users().Find("Administrator")->Password(), settings.AdministratorPassword());
  settings.SetAdministratorPassword("another secret");
  TKDBConfig config("KDBConfig", settings.AdministratorPassword());
  EXPECT_EQ(config.Users().Find("Administrator")->Password(), "another secret");
}

TEST(ConfigTreeTest, NewConfigurationStoresOnlyTheAdministrator) {
  TKDBConfig config("KDBConfig");
  EXPECT_FALSE(config.Modified());
  // The lowercase lookup succeeds, so user names are found without regard to case.
  const TKDBUser* administrator = config.Users().Find("administrator");
  ASSERT_NE(administrator, nullptr);
  EXPECT_FALSE(administrator->SystemObject());
  // The administrator is stored and not a system object. The system user is one and is absent from
  // the stored record.
  EXPECT_TRUE(config.SystemUser().SystemObject());
  const int32_t admin_id = administrator->ID();
  // Built-in roles are not stored, so the role list is 0. The administrator's single granted role
  // (ID admin_id+1) points at Administrators with grantor System.
  const Bytes expected = Bytes()
                             .I64(20500)
                             .I32(config.LastID())
                             .I32(0)  // text filters
                             .I32(0)  // word generators: Default is built in
                             .I32(0)  // migrators
                             .I32(1)
                             .Named(admin_id, "Administrator", "Administrator User")
                             .Str("")
                             .Str(administrator->Password())
                             .I64(0)
                             .Bool(false)
                             .I32(2)
                             .I32(4096)
                             .I32(1)
                             .Unnamed(admin_id + 1)
                             .I32(config.AdministratorsRole().ID())
                             .Str("System")
                             .I32(0)   // roles
                             .I32(0)   // databases
                             .I32(0)   // jobs
                             .I32(0)   // stores
                             .I32(0);  // modules
  EXPECT_EQ(RecordOf(config), expected.Get());
  // The built-in objects end at ID 22, so the first object a test adds gets 23.
  EXPECT_EQ(config.LastID(), kFirstFreeID - 1);
}

// One stored layout per row: which parts an older engine wrote.
struct LayoutCase {
  int64_t version;
  bool migrators;      // stored above 1.02
  bool creator_by_id;  // before 2.00
  bool encrypted_flag; // above 1.06
  bool stores;         // from 2.00
  bool from_204;       // modules, attributes, PasswordLastChanged, DefaultCollation
};

// Writes a body the way the given version would. The last ID is 40, and text filter and word
// generator lists are empty.
Bytes BodyOf(const LayoutCase& c, int32_t admin_id) {
  Bytes body;
  body.I64(c.version).I32(40).I32(0).I32(0);
  // Migrators exist only from 10700 on, so the 10200 case has none.
  if (c.migrators) body.I32(1).Named(30, "Mig", "").Str("MigModule");
  body.I32(1).Named(admin_id, "Administrator", "Administrator User");
  if (c.from_204) body.Str("");
  body.Str(kUserSecret);
  if (c.from_204) body.I64(99);
  body.Bool(false).I32(2).I32(4096).I32(0);
  body.I32(0);  // roles
  // One database Old with ID 31. Its creator is stored as the administrator's ID before 2.00 and
  // as a name after. Both must read back as Administrator.
  body.I32(1).Named(31, "Old", "");
  if (c.from_204) body.Str("");
  if (c.creator_by_id) {
    body.I32(admin_id);
  } else {
    body.Str("Administrator");
  }
  // Empty privilege list, path /p and a true flag that reads back as InMemory.
  body.I32(0).Str("/p").Bool(true);
  if (c.encrypted_flag) body.Bool(true);
  body.I32(4096);
  if (c.from_204) body.I32(9);
  body.I32(0);  // jobs
  // Store and module lists are appended only for versions that wrote them.
  if (c.stores) body.I32(0);
  if (c.from_204) body.I32(1).Named(32, "Mod", "").Str("/m.so").I32(4);
  return body;
}

TEST(ConfigTreeTest, OlderLayoutsReadTheFieldsTheyHold) {
  // 19900 still stores the creator by ID. 20300 switches to a name and adds stores but lacks the
  // 2.04 fields. 20400 has them all.
  const LayoutCase cases[] = {
      {10200, false, true, false, false, false},
      {10700, true, true, true, false, false},
      {19900, true, true, true, false, false},
      {20300, true, false, true, true, false},
      {20400, true, false, true, true, true},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.version);
    TKDBConfig config("KDBConfig");
    const int32_t admin_id = config.Users().Find("Administrator")->ID();
    TKDBMemoryStream stream = BodyOf(c, admin_id).Stream();
    config.ReadFromStream(stream);
    EXPECT_EQ(stream.GetPosition(), stream.GetSize());
    EXPECT_EQ(config.FormatVersion(), c.version);
    EXPECT_EQ(config.LastID(), 40);
    EXPECT_EQ(config.Migrators().Count(), c.migrators ? 1 : 0);
    EXPECT_EQ(config.Modules().Count(), c.from_204 ? 1 : 0);
    const TKDBUser& administrator = *config.Users().Find("Administrator");
    // Fields an older layout lacks read back as 0.
    EXPECT_EQ(administrator.PasswordLastChanged(), c.from_204 ? 99 : 0);
    EXPECT_EQ(administrator.UserNumber(), 2);
    const TKDBDatabaseContainer* old = config.Databases().Find("Old");
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(old->Creator(), "Administrator");
    EXPECT_TRUE(old->InMemory());
    EXPECT_EQ(old->EncryptedCatalog(), c.encrypted_flag);
    EXPECT_EQ(old->DefaultCollation(), c.from_204 ? 9 : 0);
    // Loading a stored tree does not mark it modified.
    EXPECT_FALSE(config.Modified());
  }
}

// A stored last ID below the IDs the built-in objects hold in memory (a file written by another engine,
// or an older one) must not make new objects take those IDs.
TEST(ConfigTreeTest, StoredLastIDBelowTheBuiltInObjectsDoesNotLowerTheCounter) {
  TKDBConfig config("KDBConfig");
  Bytes body;
  // Version, stored last ID 2, then nine empty lists, so nothing in the body claims an ID.
  body.I64(20500).I32(2);
  for (int collection = 0; collection < 9; ++collection) body.I32(0);
  TKDBMemoryStream stream = body.Stream();
  config.ReadFromStream(stream);

  std::vector<int32_t> ids;
  // Walks the whole tree through ForEachChild and collects every nonzero ID, built-ins included.
  const std::function<void(TKDBConfigObject&)> collect = [&](TKDBConfigObject& object) {
    if (object.ID() != 0) ids.push_back(object.ID());
    object.ForEachChild(collect);
  };
  collect(config);
  ASSERT_FALSE(ids.empty());
  EXPECT_GE(config.LastID(), *std::max_element(ids.begin(), ids.end()));

  const TKDBRole& shop = config.Roles().Create([](TKDBRole& role) { role.SetName("Shop"); });
  // A role created after the load must not reuse any existing ID.
  EXPECT_EQ(std::count(ids.begin(), ids.end(), shop.ID()), 0) << shop.ID();
  EXPECT_EQ(config.FindRole(config.AdministratorsRole().ID()), &config.AdministratorsRole());
}

TEST(ConfigTreeTest, NewerLayoutIsRefused) {
  TKDBConfig config("KDBConfig");
  // 20501 is one above the 20500 this engine writes, so the stream is refused before its last ID
  // is used.
  TKDBMemoryStream stream = Bytes().I64(20501).I32(3).Stream();
  EXPECT_EQ(ErrorTextOf(100, [&] { config.ReadFromStream(stream); }),
            "There is an error in the metadata for the configuration KDBConfig (The object has been updated by "
            "a newer version of the engine)");
}

TEST(ConfigTreeTest, CountLargerThanTheDataIsRefusedBeforeAllocating) {
  TKDBConfig config("KDBConfig");
  // The first list count after the last ID is the text filter list. A count of 0x7fffffff with no
  // bytes behind it must be refused by name.
  TKDBMemoryStream stream = Bytes().I64(20500).I32(3).I32(0x7fffffff).Stream();
  const std::string text = ErrorTextOf(100, [&] { config.ReadFromStream(stream); });
  EXPECT_NE(text.find("text filter list"), std::string::npos) << text;
}

TEST(ConfigObjectTest, NamesMustBeIdentifiersOfAtMostFortyCharacters) {
  TKDBConfig config("KDBConfig");
  const std::string forty_one(41, 'a');
  EXPECT_EQ(ErrorTextOf(406, [&] { config.Roles().Create([&](TKDBRole& r) { r.SetName(forty_one); }); }),
            "Invalid role identifier '" + forty_one + "'");
  // Empty, leading digit, space and hyphen are all refused with the same message.
  for (const char* bad : {"", "1abc", "a b", "a-b"}) {
    EXPECT_EQ(ErrorTextOf(406, [&] { config.Roles().Create([&](TKDBRole& r) { r.SetName(bad); }); }),
              std::string("Invalid role identifier '") + bad + "'");
  }
  TKDBRole& temporary = config.Roles().Create([&](TKDBRole& r) {
    r.SetTemporary(true);
    r.SetName(forty_one);
  });
  // Temporary roles skip name checks, take IDs from the collection's own counter rather than the
  // tree's last ID, and leave Modified false.
  EXPECT_EQ(temporary.ID(), 1);  // from the collection's own counter
  EXPECT_FALSE(config.Modified());
  config.Roles().Create([](TKDBRole& r) { r.SetName(std::string(40, 'b') + ""); });
  config.Roles().Create([](TKDBRole& r) { r.SetName("\xC0_9"); });
  EXPECT_TRUE(config.Modified());
  // Two built-in roles plus the temporary one and the two just added give 5.
  EXPECT_EQ(config.Roles().Count(), 5);
}

TEST(ConfigObjectTest, CollectionsRefuseDuplicatesAndOverflow) {
  TKDBConfig config("KDBConfig");
  config.Roles().Create([](TKDBRole& r) { r.SetName("Clerks"); });
  EXPECT_EQ(ErrorTextOf(400, [&] { config.Roles().Create([](TKDBRole& r) { r.SetName("CLERKS"); }); }),
            "The role CLERKS already exists");
  TKDBUser& administrator = *config.Users().Find("Administrator");
  const int32_t administrators = config.AdministratorsRole().ID();
  // The administrator already holds Administrators (see the stored tree above), so a second grant
  // is a duplicate.
  EXPECT_EQ(ErrorTextOf(400, [&] { administrator.Roles().Create([&](TKDBUserRole& g) { g.SetRoleID(administrators); }); }),
            "The granted role Administrators already exists in the user Administrator");
  // With true as the second argument, a missing name raises 401 instead of returning nothing.
  EXPECT_EQ(ErrorTextOf(401, [&] { config.Jobs().FindByName("Nightly", true); }), "The job Nightly does not exist");
  // Fills the roles from the current count up to the limit, so the next Create must fail with 405.
  for (int32_t i = config.Roles().Count(); i < kMaxConfigMembers; ++i) {
    config.Roles().Create([&](TKDBRole& r) { r.SetName("R" + std::to_string(i)); });
  }
  EXPECT_EQ(ErrorTextOf(405, [&] { config.Roles().Create([](TKDBRole& r) { r.SetName("Last"); }); }),
            "The maximum number of roles has been reached (4096)");
  EXPECT_EQ(config.Roles().Capacity(), 4096);
}

TEST(ConfigObjectTest, SystemObjectsAndReferencedObjectsAreProtected) {
  TKDBConfig config("KDBConfig");
  EXPECT_EQ(ErrorTextOf(200, [&] { config.PublicRole().CheckNotSystem(); }),
            "This operation cannot be performed on the system role Public or any privileges granted to it");
  TKDBRole& clerks = config.Roles().Create([](TKDBRole& r) { r.SetName("Clerks"); });
  // Nothing grants Clerks yet, so the check passes.
  EXPECT_NO_THROW(clerks.CheckNotReferenced("dropped"));
  TKDBUser& ann = config.Users().Create([](TKDBUser& u) { u.SetName("Ann"); });
  ann.Roles().Create([&](TKDBUserRole& g) { g.SetRoleID(clerks.ID()); });
  EXPECT_EQ(ErrorTextOf(201, [&] { clerks.CheckNotReferenced("dropped"); }),
            "The role Clerks cannot be dropped because it is still referenced by the granted role Clerks in the "
            "user Ann");
  // The first dependent by ID is named.
  TKDBUser& bob = config.Users().Create([](TKDBUser& u) { u.SetName("Bob"); });
  bob.Roles().Create([&](TKDBUserRole& g) { g.SetRoleID(clerks.ID()); });
  EXPECT_EQ(clerks.Dependents().Count(), 2);
  // Dependents are ordered by ID, so Ann's earlier grant comes first. Once it is deleted, Bob is
  // named, and the verb passed in appears in the message.
  EXPECT_EQ(&clerks.Dependents().Item(0), &ann.Roles().Item(0));
  ann.Roles().DeleteAt(0);
  EXPECT_EQ(ErrorTextOf(201, [&] { clerks.CheckNotReferenced("renamed"); }),
            "The role Clerks cannot be renamed because it is still referenced by the granted role Clerks in the "
            "user Bob");
}

TEST(ConfigObjectTest, ShortFormIgnoresIdentityAndNonStructuralFields) {
  TKDBConfig config("KDBConfig");
  TKDBTextFilter& a = config.TextFilters().Create([](TKDBTextFilter& f) {
    f.SetName("Pdf");
    f.SetDescription("one");
  });
  TKDBConfig other("KDBConfig");
  TKDBTextFilter& b = other.TextFilters().Create([](TKDBTextFilter& f) {
    f.SetName("Pdf");
    f.SetDescription("two");
    f.SetModuleName("Filters");
  });
  // Description and module name differ, yet both Equals and Fingerprint match. Changing Internal
  // changes both.
  EXPECT_TRUE(a.Equals(b));
  EXPECT_EQ(a.Fingerprint(), b.Fingerprint());
  b.SetInternal(true);
  EXPECT_FALSE(a.Equals(b));
  EXPECT_NE(a.Fingerprint(), b.Fingerprint());
}

}  // namespace
}  // namespace kdb::testing

namespace kdb::testing {
namespace {

TEST(PrivilegedFindTest, UsersSeeOnlyObjectsTheyMaySelectOrExecute) {
  TKDBConfig config("KDBConfig");
  TKDBRole& clerks = config.Roles().Create([](TKDBRole& r) { r.SetName("Clerks"); });
  TKDBUser& ann = config.Users().Create([](TKDBUser& u) { u.SetName("Ann"); });
  ann.Roles().Create([&](TKDBUserRole& g) { g.SetRoleID(clerks.ID()); });
  TKDBUser& bob = config.Users().Create([](TKDBUser& u) { u.SetName("Bob"); });
  TKDBDatabaseContainer& sales = config.Databases().Create([](TKDBDatabaseContainer& d) { d.SetName("Sales"); });
  const auto grant = [&](int32_t kind, const std::string& grantee) {
    sales.Privileges().Create([&](TKDBPrivilege& p) {
      p.SetKind(kind);
      p.SetGrantee(grantee);
    });
  };
  // The grantee ann matches user Ann without regard to case. Clerks reaches Ann through her
  // granted role. The Execute grant to Nobody matches no user.
  grant(pkInsert, "ann");
  grant(pkSelect, "Clerks");
  grant(pkExecute, "Nobody");

  // Each privilege kind sets bit 1 << kind in the result.
  EXPECT_EQ(EffectivePrivileges(sales, ann), (1u << pkInsert) | (1u << pkSelect));
  EXPECT_EQ(config.Databases().FindForUser("sales", ann), &sales);
  EXPECT_EQ(EffectivePrivileges(sales, bob), 0u);
  EXPECT_EQ(config.Databases().FindForUser("Sales", bob), nullptr);
  // The not-found message repeats the key as given: the ID for FindIDForUser, the name for
  // FindForUser.
  EXPECT_EQ(ErrorTextOf(401, [&] { config.Databases().FindIDForUser(sales.ID(), bob, true); }),
            "The database " + std::to_string(sales.ID()) + " does not exist");
  EXPECT_EQ(ErrorTextOf(401, [&] { config.Databases().FindForUser("Sales", bob, true); }),
            "The database Sales does not exist");

  // A new privilege drops the cached answer; Execute alone makes the object visible.
  grant(pkExecute, "Bob");
  EXPECT_EQ(config.Databases().FindForUser("Sales", bob), &sales);
  // Deleting Bob's Execute grant hides the database again, so deletions also drop the cached
  // answer.
  sales.Privileges().DeleteAt(sales.Privileges().Count() - 1);
  EXPECT_EQ(config.Databases().FindForUser("Sales", bob), nullptr);
}

}  // namespace
}  // namespace kdb::testing
