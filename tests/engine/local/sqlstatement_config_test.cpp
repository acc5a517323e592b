// Configuration statements run from SQL text: what each leaves in the configuration, the status texts
// the client sees, the rights they need, and the store file statements.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/local/sqlstatement_test_util.h"
#include "frame/kdbdatetime.h"
#include "local/kdbjobschedule.h"

namespace kdb::testing {
namespace {

// The four store kinds; GRANT ALL ON STORE must set exactly these bits.
constexpr uint32_t kStoreKinds = (1u << pkSelect) | (1u << pkCreate) | (1u << pkAlter) | (1u << pkDrop);

// One SQL statement and the check run on the configuration right after it.
struct StateCase {
  std::string sql;
  std::function<void(TKDBConfig&)> check;
};

// Runs a sequence of SQL statements in which each depends on the ones before it, so a failed check
// names the statement through SCOPED_TRACE.
class SqlConfigTest : public SqlStatementTest {
 protected:
  // Runs the statements in order; each check sees the tree after its statement.
  void RunCases(const std::vector<StateCase>& cases) {
    for (const StateCase& c : cases) {
      SCOPED_TRACE(c.sql);
      Run(c.sql);
      // The check gets the SQL session's tree, so it sees changes before any other session reloads
      // them.
      c.check(SqlConfig());
    }
  }
};

// Each user, role and grant statement in turn, with renames and drops that must carry the earlier
// grants along.
TEST_F(SqlConfigTest, UsersRolesAndGrants) {
  RunCases({
      {"CREATE USER Bob PASSWORD 'Bob-Secret9' DESCRIPTION 'Clerk' ATTRIBUTES 'desk=3';",
       [](TKDBConfig& config) {
         const TKDBUser& bob = *config.Users().Find("Bob");
         EXPECT_EQ(bob.Password(), "Bob-Secret9");
         EXPECT_EQ(bob.Description(), "Clerk");
         EXPECT_EQ(bob.Attributes(), "desk=3");
         // A created user holds Public and nothing else, whatever the statement named.
         ASSERT_EQ(bob.Roles().Count(), 1);
         EXPECT_EQ(bob.Roles().At(0).GetName(), "Public");
       }},
      {"ALTER USER Bob PASSWORD 'Bob-Other9'",
       [](TKDBConfig& config) {
         EXPECT_EQ(config.Users().Find("Bob")->Password(), "Bob-Other9");
         EXPECT_EQ(config.Users().Find("Bob")->Description(), "Clerk");  // ALTER keeps what it does not name
       }},
      {"CREATE ROLE Clerks DESCRIPTION 'Front desk'",
       [](TKDBConfig& config) { EXPECT_EQ(config.Roles().Find("Clerks")->Description(), "Front desk"); }},
      {"CREATE USER Carl PASSWORD 'Carl-Secret9'", [](TKDBConfig&) {}},
      {"GRANT Clerks, Administrators TO Bob, Carl",
       [](TKDBConfig& config) {
         for (const char* name : {"Bob", "Carl"}) {
           const TKDBUser& user = *config.Users().Find(name);
           // Public plus the two granted roles, kept in the order the statement names them.
           ASSERT_EQ(user.Roles().Count(), 3) << name;
           EXPECT_EQ(user.Roles().At(1).GetName(), "Clerks");
           EXPECT_EQ(user.Roles().At(2).GetName(), "Administrators");
           // The grantor is the user who ran the statement.
           EXPECT_EQ(user.Roles().At(1).Grantor(), "Administrator");
         }
       }},
      {"REVOKE Administrators FROM Carl",
       [](TKDBConfig& config) { EXPECT_EQ(config.Users().Find("Carl")->Roles().Count(), 2); }},
      {"CREATE DATABASE Sales PATH 'sales'", [](TKDBConfig&) {}},
      {"GRANT SELECT, INSERT, BACKUP ON DATABASE Sales TO Clerks, Carl",
       [](TKDBConfig& config) {
         const TKDBDatabaseContainer& sales = *config.Databases().Find("Sales");
         // Only the named kinds are set; Backup counts here as a database kind like the data ones.
         const uint32_t granted = (1u << pkSelect) | (1u << pkInsert) | (1u << pkBackup);
         EXPECT_EQ(GrantedTo(sales, "Clerks"), granted);
         EXPECT_EQ(GrantedTo(sales, "Carl"), granted);
       }},
      {"REVOKE ALL PRIVILEGES ON DATABASE Sales FROM Clerks",
       [](TKDBConfig& config) { EXPECT_EQ(GrantedTo(*config.Databases().Find("Sales"), "Clerks"), 0u); }},
      {"CREATE STORE Vault AS LOCAL PATH 'vault'", [](TKDBConfig&) {}},
      {"GRANT ALL ON STORE Vault TO Bob",
       [](TKDBConfig& config) { EXPECT_EQ(GrantedTo(*config.Stores().Find("Vault"), "Bob"), kStoreKinds); }},
      {"REVOKE SELECT ON STORE Vault FROM Bob",
       [](TKDBConfig& config) {
         // Revoking one kind leaves the other three: Create, Alter and Drop.
         EXPECT_EQ(GrantedTo(*config.Stores().Find("Vault"), "Bob"), kStoreKinds & ~(1u << pkSelect));
       }},
      {"RENAME ROLE Clerks TO Tellers",
       [](TKDBConfig& config) {
         EXPECT_EQ(config.Roles().Find("Clerks"), nullptr);
         // Bob's membership still points at the role by ID, so it reads the new name at index 1.
         EXPECT_EQ(config.Users().Find("Bob")->Roles().At(1).GetName(), "Tellers");
       }},
      {"RENAME USER Carl TO Charles",
       [](TKDBConfig& config) {
         EXPECT_EQ(config.Users().Find("Carl"), nullptr);
         // Charles inherits Carl's direct grant; only the Backup bit is checked because it came
         // from that grant alone.
         EXPECT_EQ(GrantedTo(*config.Databases().Find("Sales"), "Charles") & (1u << pkBackup), 1u << pkBackup);
       }},
      {"DROP USER Charles", [](TKDBConfig& config) { EXPECT_EQ(config.Users().Find("Charles"), nullptr); }},
      {"REVOKE Tellers FROM Bob", [](TKDBConfig&) {}},
      {"DROP ROLE Tellers", [](TKDBConfig& config) { EXPECT_EQ(config.Roles().Find("Tellers"), nullptr); }},
  });
  // Every statement was committed: the operation-level session reads the same users from the file.
  EXPECT_EQ(ErrorOf([&] { kdb::CreateUser(admin_, {"Bob", {std::string("x-Secret9"), {}, {}, {}}}); }),
            std::make_pair(400, std::string("The user Bob already exists")));
}

// The database and store options the SQL parses into the tree, and what ALTER leaves alone.
TEST_F(SqlConfigTest, DatabasesAndStores) {
  RunCases({
      {"CREATE DATABASE Sales PATH 'sales' ENCRYPTED CATALOG DESCRIPTION 'Shop'",
       [](TKDBConfig& config) {
         const TKDBDatabaseContainer& sales = *config.Databases().Find("Sales");
         EXPECT_EQ(sales.Path(), "sales");
         // A PATH without IN MEMORY gives a database kept on disk.
         EXPECT_FALSE(sales.InMemory());
         EXPECT_TRUE(sales.EncryptedCatalog());
         EXPECT_EQ(sales.Description(), "Shop");
         EXPECT_EQ(sales.Creator(), "Administrator");
       }},
      {"ALTER DATABASE Sales IN MEMORY UNENCRYPTED CATALOG",
       [](TKDBConfig& config) {
         const TKDBDatabaseContainer& sales = *config.Databases().Find("Sales");
         EXPECT_TRUE(sales.InMemory());
         EXPECT_FALSE(sales.EncryptedCatalog());
         // The description set at creation survives an ALTER that does not name it.
         EXPECT_EQ(sales.Description(), "Shop");
       }},
      {"RENAME DATABASE Sales TO Shop",
       [](TKDBConfig& config) { EXPECT_NE(config.Databases().Find("Shop"), nullptr); }},
      {"DROP DATABASE Shop", [](TKDBConfig& config) { EXPECT_EQ(config.Databases().Find("Shop"), nullptr); }},
      {"CREATE STORE Remote AS REMOTE HOST 'vault.example' PORT 12011 USER Admin PASSWORD 'pw' STORE Backups "
       "SIGNATURE 'sig' ENCRYPTED WITH PASSWORD 'key' COMPRESSION 9 TIMEOUT 30 PING 0 ATTRIBUTES 'a'",
       [](TKDBConfig& config) {
         const TKDBStoreSettings s = config.Stores().Find("Remote")->Settings();
         EXPECT_EQ(s.store_type, stRemoteStore);
         EXPECT_EQ(s.host, "vault.example");
         EXPECT_EQ(s.address, "127.0.0.1");  // the default stays
         EXPECT_EQ(s.port, 12011);
         EXPECT_EQ(s.user_name, "Admin");
         EXPECT_EQ(s.password, "pw");
         EXPECT_EQ(s.remote_store, "Backups");
         EXPECT_EQ(s.signature, "sig");
         EXPECT_TRUE(s.encrypted);
         EXPECT_EQ(s.encryption_password, "key");
         EXPECT_EQ(s.compression, 9);
         EXPECT_EQ(s.timeout, 30);
         EXPECT_FALSE(s.ping);
         EXPECT_EQ(config.Stores().Find("Remote")->Attributes(), "a");
       }},
      {"ALTER STORE Remote AS REMOTE ADDRESS '10.0.0.9' SERVICE 'kdb' USER Admin PASSWORD 'pw2' STORE Backups PING 15",
       [](TKDBConfig& config) {
         const TKDBStoreSettings s = config.Stores().Find("Remote")->Settings();
         EXPECT_EQ(s.address, "10.0.0.9");
         EXPECT_EQ(s.service, "kdb");
         EXPECT_EQ(s.password, "pw2");
         EXPECT_TRUE(s.ping);
         EXPECT_EQ(s.ping_interval, 15);
         // The compression of 9 from CREATE stays, since the ALTER does not name it.
         EXPECT_EQ(s.compression, 9);
       }},
      {"CREATE STORE Vault AS LOCAL PATH 'vault' DESCRIPTION 'Backups'",
       [](TKDBConfig& config) {
         const TKDBStore& vault = *config.Stores().Find("Vault");
         EXPECT_EQ(vault.Settings().store_type, stLocalStore);
         EXPECT_EQ(vault.Settings().path, "vault");
         // Remote still exists, so Vault is numbered after it.
         EXPECT_EQ(vault.Settings().store_number, 2);
         EXPECT_EQ(vault.Description(), "Backups");
       }},
      {"RENAME STORE Vault TO Safe", [](TKDBConfig& config) { EXPECT_NE(config.Stores().Find("Safe"), nullptr); }},
      {"DROP STORE Safe KEEP CONTENTS", [](TKDBConfig& config) { EXPECT_EQ(config.Stores().Find("Safe"), nullptr); }},
  });
}

// Job schedules parsed from SQL: dates, times, month and weekday lists, intervals, and what ALTER
// keeps or resets.
TEST_F(SqlConfigTest, JobsWithTheirSchedules) {
  RunCases({
      {"CREATE JOB Report RUN AS Administrator FROM '2024-01-01' TO '2024-12-31' MONTHLY ON LAST FRI OF JAN, "
       "December BETWEEN '08:00' AND '18:30' CATEGORY 'nightly' BEGIN END DESCRIPTION 'd' VERSION 2.5 "
       "ATTRIBUTES 'a'",
       [](TKDBConfig& config) {
         const TKDBJob& job = *config.Jobs().Find("Report");
         const TKDBJobSchedule& s = job.Schedule();
         EXPECT_EQ(s.run_as_user, "Administrator");
         EXPECT_EQ(s.start_date, EncodeDayNumber(2024, 1, 1));
         EXPECT_EQ(s.end_date, EncodeDayNumber(2024, 12, 31));
         EXPECT_EQ(s.schedule_type, jsMonthly);
         EXPECT_EQ(s.day_ordinal, kDayOrdinalLast);
         // FRI is stored as 5, and LAST as kDayOrdinalLast in the ordinal field.
         EXPECT_EQ(s.day_of_week, 5);
         // Month names are matched without regard to form or case: JAN and December set the first
         // and the twelfth entries.
         EXPECT_EQ(s.months, (std::array<bool, 12>{true, false, false, false, false, false, false, false, false,
                                                   false, false, true}));
         // Times are milliseconds since midnight: 08:00 is 8 times 3,600,000, 28,800,000, and
         // 18:30 adds 30 times 60,000 to 18 hours, 66,600,000.
         EXPECT_EQ(s.start_time, 8 * 3600000);
         EXPECT_EQ(s.end_time, 18 * 3600000 + 30 * 60000);
         EXPECT_EQ(s.category, "nightly");
         EXPECT_EQ(s.body, "BEGIN END");
         // VERSION 2.5 is stored scaled by 10,000, as 25000.
         EXPECT_EQ(s.version, 25000);
         EXPECT_EQ(s.job_number, 1);
         EXPECT_EQ(job.Description(), "d");
         EXPECT_EQ(job.Attributes(), "a");
       }},
      // Without dates and times a job may run on any day at any time.
      {"CREATE JOB Sweep WEEKLY ON MON, wednesday BEGIN END",
       [](TKDBConfig& config) {
         const TKDBJobSchedule& s = config.Jobs().Find("Sweep")->Schedule();
         // MON and wednesday set the first and the third weekday entries, again regardless of
         // case.
         EXPECT_EQ(s.weekdays, (std::array<bool, 7>{true, false, true, false, false, false, false}));
         const int32_t monday = EncodeDayNumber(2031, 3, 3);
         // Late Monday is due because no time window was given; the Tuesday at noon is not, as
         // Tuesday is not selected.
         EXPECT_TRUE(IsJobDue(s, int64_t{monday} * kMillisecondsPerDay + 23 * 3600000));
         EXPECT_FALSE(IsJobDue(s, int64_t{monday + 1} * kMillisecondsPerDay + 12 * 3600000));
       }},
      {"ALTER JOB Sweep EVERY 3 HOURS",
       [](TKDBConfig& config) {
         const TKDBJobSchedule& s = config.Jobs().Find("Sweep")->Schedule();
         EXPECT_EQ(s.schedule_type, jsEveryXHours);
         EXPECT_EQ(s.interval, 3);
         // An ALTER without a body keeps the old one, and the new schedule type replaces the
         // weekly one.
         EXPECT_EQ(s.body, "BEGIN END");  // kept
       }},
      {"ALTER JOB Sweep MONTHLY ON DAY 31 BEGIN USE Configuration; END",
       [](TKDBConfig& config) {
         const TKDBJobSchedule& s = config.Jobs().Find("Sweep")->Schedule();
         EXPECT_EQ(s.day_of_month, 31);
         // DAY 31 sets day_of_month and clears the LAST ordinal kept from the weekly form, and
         // with no month list every month is selected.
         EXPECT_EQ(s.day_ordinal, 0);
         EXPECT_EQ(s.months, (std::array<bool, 12>{true, true, true, true, true, true, true, true, true, true,
                                                   true, true}));
         EXPECT_EQ(s.body, "BEGIN USE Configuration; END");
       }},
      {"RENAME JOB Sweep TO Clean", [](TKDBConfig& config) { EXPECT_NE(config.Jobs().Find("Clean"), nullptr); }},
      {"DROP JOB Clean", [](TKDBConfig& config) { EXPECT_EQ(config.Jobs().Find("Clean"), nullptr); }},
  });
  // Texts the grammar keeps as strings are checked where they are converted.
  EXPECT_EQ(ErrorOf([&] { Run("CREATE JOB Bad FROM '2024-13-01' DAILY BEGIN END"); }),
            std::make_pair(700, std::string("An error was found in the SQL at line 1 and column 21 (Expected date "
                                            "constant but instead found '2024-13-01')")));
  // An hour of 25 is refused with 700, the same code as the bad month above.
  EXPECT_EQ(ErrorOf([&] { Run("CREATE JOB Bad DAILY BETWEEN '8:00' AND '25:00' BEGIN END"); }).first, 700);
  // Neither failed CREATE JOB left a job behind.
  EXPECT_EQ(SqlConfig().Jobs().Find("Bad"), nullptr);
}

TEST_F(SqlConfigTest, ModulesAndTheObjectsTheyProvide) {
  // The word module is built with the tests; its path is stored exactly as given.
  const std::string words = std::string(KDB_TEST_MODULE_DIR) + "/kdbwordsmodule.so";
  RunCases({
      {"CREATE MODULE Words PATH '" + words + "' DESCRIPTION 'Splitters'",
       [&](TKDBConfig& config) {
         EXPECT_EQ(config.Modules().Find("Words")->FilePath(), words);
         EXPECT_EQ(config.Modules().Find("Words")->Description(), "Splitters");
       }},
      {"CREATE WORD GENERATOR Splitter EXTERNAL NAME Words DESCRIPTION 'd'",
       [](TKDBConfig& config) { EXPECT_EQ(config.WordGenerators().Find("Splitter")->ModuleName(), "Words"); }},
      {"ALTER WORD GENERATOR Splitter DESCRIPTION 'e'",
       [](TKDBConfig& config) { EXPECT_EQ(config.WordGenerators().Find("Splitter")->Description(), "e"); }},
      {"RENAME WORD GENERATOR Splitter TO Cutter",
       [](TKDBConfig& config) { EXPECT_NE(config.WordGenerators().Find("Cutter"), nullptr); }},
  });
  // The module provides a word generator but no text filter, so the filter is refused with 202.
  EXPECT_EQ(ErrorOf([&] { Run("CREATE TEXT FILTER Pdf TYPE 'pdf' EXTERNAL NAME Words"); }),
            std::make_pair(202, std::string("An error occurred with the module Words (The module is not a text "
                                            "filter module)")));
  // The module is still used by the word generator Cutter, so it cannot be dropped (201) until the
  // generator is gone.
  EXPECT_EQ(ErrorOf([&] { Run("DROP MODULE Words"); }).first, 201);
  Run("DROP WORD GENERATOR Cutter");
  Run("DROP MODULE Words");
  EXPECT_EQ(SqlConfig().Modules().Find("Words"), nullptr);
}

// The status lines that SQL statements report, and that a statement refused before it begins
// reports nothing.
TEST_F(SqlConfigTest, StatusTextsInOrder) {
  Run("CREATE USER Bob PASSWORD 'Bob-Secret9'");
  Run("CREATE DATABASE Sales PATH 'sales'");
  TakeStatus();
  Run("GRANT INSERT ON DATABASE Sales TO Bob");
  EXPECT_EQ(TakeStatus(), (std::vector<std::string>{"Granting the privilege Insert on the database Sales...",
                                                     "The privilege Insert was granted successfully on the database "
                                                     "Sales"}));
  // An unknown user stops the drop before it begins, so the next TakeStatus holds only the
  // rename's lines.
  EXPECT_EQ(ErrorOf([&] { Run("DROP USER Nobody"); }).first, 401);
  Run("RENAME USER Bob TO Robert");
  EXPECT_EQ(TakeStatus(), (std::vector<std::string>{"Renaming the user Bob...",
                                                     "The user Bob was renamed successfully"}));
  // The refusal of a system database comes after the statement began, so both the begun line and
  // the not-completed line appear.
  EXPECT_EQ(ErrorOf([&] { Run("ALTER DATABASE Configuration DESCRIPTION 'x'"); }).first, 200);
  EXPECT_EQ(TakeStatus(), (std::vector<std::string>{"Altering the database Configuration...",
                                                     "The alteration of the database Configuration did not "
                                                     "complete"}));
}

// A statement on several objects is one update: when a later object fails, the ones before it stay
// unchanged too, in the session that ran it and in another session reading the file afterwards.
TEST_F(SqlConfigTest, FailedStatementOnSeveralObjectsChangesNothing) {
  Run("CREATE USER Bob PASSWORD 'Bob-Secret9'");
  Run("CREATE USER Carl PASSWORD 'Carl-Secret9'");
  Run("CREATE ROLE Clerks");
  Run("CREATE DATABASE Sales PATH 'sales'");
  Run("GRANT Clerks TO Carl");
  Run("GRANT BACKUP ON DATABASE Sales TO Carl");
  // Reloads the administrator's tree from the file and returns its bytes, so what was committed is
  // compared.
  const auto stored = [this] {
    admin_.ConfigManager()->BeginRead();
    admin_.ConfigManager()->EndRead();
    return TreeBytes();
  };
  // Serializes the SQL session's own tree, so a change left in memory without being written would
  // show up.
  const auto in_memory = [this] {
    TKDBMemoryStream stream;
    SqlConfig().WriteToStream(stream, false);
    return std::vector<uint8_t>(stream.Data(), stream.Data() + stream.GetSize());
  };
  // In each case the first object is valid and a later one fails, either unknown (401) or the
  // system user (200).
  const struct {
    const char* sql;
    int32_t code;
  } cases[] = {
      {"GRANT Clerks, Nobody TO Bob", 401},
      {"GRANT Clerks TO Bob, System", 200},
      {"REVOKE Clerks FROM Carl, Nobody", 401},
      {"REVOKE Clerks FROM Carl, System", 200},
      {"GRANT INSERT ON DATABASE Sales TO Bob, Nobody", 401},
      {"REVOKE BACKUP ON DATABASE Sales FROM Carl, Nobody", 401},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    // Both snapshots are taken before each case, so every case is checked on its own.
    const std::vector<uint8_t> file_before = stored();
    const std::vector<uint8_t> memory_before = in_memory();
    EXPECT_EQ(ErrorOf([&] { Run(c.sql); }).first, c.code);
    EXPECT_EQ(stored(), file_before);
    EXPECT_EQ(in_memory(), memory_before);
  }
  TKDBConfig& seen = Config();
  EXPECT_EQ(seen.Users().Find("Bob")->Roles().Count(), 1);  // Public only
  EXPECT_EQ(seen.Users().Find("Carl")->Roles().Count(), 2);
  EXPECT_EQ(GrantedTo(*seen.Databases().Find("Sales"), "Bob"), 0u);
  EXPECT_EQ(GrantedTo(*seen.Databases().Find("Sales"), "Carl"), 1u << pkBackup);

  // Every object started is reported as not completed; none as done.
  TakeStatus();
  EXPECT_EQ(ErrorOf([&] { Run("GRANT Clerks TO Bob, System"); }).first, 200);
  // Both objects are reported as begun before either is refused, and then both as not completed,
  // Bob's included, even though his part had succeeded.
  EXPECT_EQ(TakeStatus(), (std::vector<std::string>{"Granting the role Clerks on the user Bob...",
                                                     "Granting the role Clerks on the user System...",
                                                     "The grant of the role Clerks on the user Bob did not complete",
                                                     "The grant of the role Clerks on the user System did not "
                                                     "complete"}));
}

// The statements refuse what the operations refuse, with the same codes.
TEST_F(SqlConfigTest, RightsOfUsersWhoAreNotAdministrators) {
  Run("CREATE USER Bob PASSWORD 'Bob-Secret9'");
  Run("CREATE USER Carl PASSWORD 'Carl-Secret9'");
  // A second SQL session, logged in as Bob, who holds only Public.
  TKDBLocalSessionManager& bob = SqlSession("Bob", "Bob-Secret9");
  const struct {
    const char* sql;
    int32_t code;
  } cases[] = {
      {"CREATE USER Eve PASSWORD 'Eve-Secret9'", 502},
      {"ALTER USER Carl PASSWORD 'x'", 502},
      {"DROP USER Carl", 502},
      {"GRANT Administrators TO Bob", 502},
      {"CREATE DATABASE Mine PATH 'mine'", 502},
      {"ALTER USER Bob PASSWORD 'Bob-Other9'", 0},  // a user may change its own password
  };
  for (const auto& c : cases) {
    // 0 is expected when the statement succeeds without error, as in the last case.
    EXPECT_EQ(ErrorOf([&] { Run(bob, c.sql); }).first, c.code) << c.sql;
  }
  EXPECT_EQ(ErrorOf([&] { Run(bob, "DROP USER Carl"); }).second,
            "Administrator privileges are required to perform this operation (DROP USER Carl)");
  // The refused ALTER USER left Carl's password as it was.
  EXPECT_EQ(SqlConfig().Users().Find("Carl")->Password(), "Carl-Secret9");
}

// Copy, rename and delete of files inside a local store's folder, and the refusal of a name that
// leads out of it.
TEST_F(SqlConfigTest, StoreFiles) {
  const std::string folder = folder_.File("vault");
  std::filesystem::create_directories(folder);
  WriteWholeFile(folder + "/a.txt", "contents");
  Run("CREATE STORE Vault AS LOCAL PATH '" + folder + "'");
  TakeStatus();
  // File names are relative to the store's path, here the folder made above.
  Run("COPY FILE 'a.txt' IN STORE Vault TO 'b.txt'");
  EXPECT_EQ(TakeStatus().back(), "The file a.txt in the store Vault was copied successfully");
  Run("RENAME FILE 'b.txt' IN STORE Vault TO 'c.txt'");
  Run("DELETE FILE 'a.txt' FROM STORE Vault");
  EXPECT_FALSE(std::filesystem::exists(folder + "/a.txt"));
  EXPECT_FALSE(std::filesystem::exists(folder + "/b.txt"));
  EXPECT_EQ(ReadWholeFile(folder + "/c.txt"), "contents");
  // The name climbs out of the store's folder to the configuration file and is refused with 1306.
  EXPECT_EQ(ErrorOf([&] { Run("DELETE FILE '../KDBConfig.KDBCfg' FROM STORE Vault"); }).first, 1306);
}

}  // namespace
}  // namespace kdb::testing
