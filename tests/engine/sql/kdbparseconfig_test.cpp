// Tests of the configuration statements (databases, users, roles, modules, text filters, word generators, migrators, stores, jobs with their schedules), DROP and RENAME of every kind, GRANT and REVOKE: tree shapes and syntax errors.
#include <gtest/gtest.h>

#include "engine/sql/parsedef_test_util.h"

namespace kdb {
namespace {

using testing::ExpectStatements;

// Checks CREATE and ALTER of databases, users and roles. Every CREATE dumps as stmt:219 and every
// ALTER as stmt:215, followed by an object kind number that is the same for a kind in every
// statement form, e.g. #13 for USER in CREATE, ALTER, DROP and RENAME. Optional clauses are
// gathered into one option list in source order. A user must start with PASSWORD, while a role
// takes no PASSWORD at all, so that word is where a role statement must end.
TEST(ParseConfigTest, DatabasesUsersAndRoles) {
  // Each pair holds a statement and either its dump or its error message. In a string constant the
  // third type figure matches the literal's length: the C++ text 'C:\\Quillon\\Database' is the
  // SQL literal C:\Quillon\Database, 19 characters, so <1,0,19,0>. An error at the end of the text
  // reads Missing and points one column past the last character: CREATE DATABASE m has 17
  // characters, so column 18. Inside the text it reads Expected ... but instead found, at the
  // offending token.
  ExpectStatements({
      {"CREATE DATABASE \"QuillonDB\" PATH 'C:\\Quillon\\Database'",
       "(stmt:219 #1 (obj QuillonDB) (clause (clause PATH (const <1,0,19,0> 'C:\\Quillon\\Database'))))"},
      {"CREATE DATABASE m IN MEMORY ENCRYPTED CATALOG DESCRIPTION 'd' ATTRIBUTES 'a'",
       "(stmt:219 #1 (obj m) (clause (clause IN MEMORY) (clause ENCRYPTED CATALOG) (clause DESCRIPTION "
       "(const <1,0,1,0> 'd')) (clause ATTRIBUTES (const <1,0,1,0> 'a'))))"},
      {"ALTER DATABASE m UNENCRYPTED CATALOG",
       "(stmt:215 #1 (obj m) (clause (clause UNENCRYPTED CATALOG)))"},
      {"CREATE DATABASE m",
       "An error was found in the SQL at line 1 and column 18 (Missing PATH, IN)"},
      {"CREATE DATABASE m IN STORE",
       "An error was found in the SQL at line 1 and column 22 (Expected MEMORY but instead found STORE)"},
      {"CREATE DATABASE m PATH 'p' ENCRYPTED",
       "An error was found in the SQL at line 1 and column 37 (Missing CATALOG)"},
      {"CREATE USER u PASSWORD 'secret' DESCRIPTION 'd' ATTRIBUTES 'a'",
       "(stmt:219 #13 (obj u) (clause (clause PASSWORD (const <1,0,6,0> 'secret')) (clause DESCRIPTION "
       "(const <1,0,1,0> 'd')) (clause ATTRIBUTES (const <1,0,1,0> 'a'))))"},
      {"CREATE USER u DESCRIPTION 'd'",
       "An error was found in the SQL at line 1 and column 15 (Expected PASSWORD but instead found "
       "DESCRIPTION)"},
      {"ALTER USER u PASSWORD 'new'",
       "(stmt:215 #13 (obj u) (clause (clause PASSWORD (const <1,0,3,0> 'new'))))"},
      {"CREATE ROLE r DESCRIPTION 'd'",
       "(stmt:219 #8 (obj r) (clause (clause DESCRIPTION (const <1,0,1,0> 'd'))))"},
      {"CREATE ROLE r PASSWORD 'x'",
       "An error was found in the SQL at line 1 and column 15 (Expected end of expression but instead "
       "found PASSWORD)"},
      {"CREATE SEQUENCE s",
       "An error was found in the SQL at line 1 and column 8 (Expected DATABASE, USER, ROLE, MODULE, "
       "TEXT FILTER, WORD GENERATOR, MIGRATOR, JOB, TABLE, VIEW, INDEX, TEXT INDEX, TRIGGER, FUNCTION, "
       "PROCEDURE, STORE but instead found SEQUENCE)"},
  });
}

// Checks modules, text filters, word generators, migrators and stores. Each kind demands its
// leading clause: PATH for a module, TYPE before EXTERNAL NAME for a text filter, EXTERNAL NAME
// for a word generator. EXTERNAL NAME takes an object name, so it dumps as (obj m) rather than as
// a string constant. ALTER MIGRATOR and ALTER STORE keep the same kind numbers as their CREATE
// forms.
TEST(ParseConfigTest, ModulesAndStores) {
  // A store needs AS and then LOCAL or REMOTE, which becomes the first option. A remote store must
  // name ADDRESS or HOST first, and USER must come before PASSWORD: with HOST 'h' PORT 1 PASSWORD
  // the parser stops at column 42, where USER was due. Numbers such as PORT 12010 and COMPRESSION
  // 6 are integer constants <6,0,0,0> kept as written. The Backups case ends in a space, which the
  // parser accepts.
  ExpectStatements({
      {"CREATE MODULE m PATH 'mods/m.so' DESCRIPTION 'd'",
       "(stmt:219 #16 (obj m) (clause (clause PATH (const <1,0,9,0> 'mods/m.so')) (clause DESCRIPTION "
       "(const <1,0,1,0> 'd'))))"},
      {"CREATE TEXT FILTER tf TYPE 'HTML' EXTERNAL NAME m DESCRIPTION 'd'",
       "(stmt:219 #10 (obj tf) (clause (clause TYPE (const <1,0,4,0> 'HTML')) (clause EXTERNAL NAME "
       "(obj m)) (clause DESCRIPTION (const <1,0,1,0> 'd'))))"},
      {"CREATE WORD GENERATOR wg EXTERNAL NAME m",
       "(stmt:219 #15 (obj wg) (clause (clause EXTERNAL NAME (obj m))))"},
      {"CREATE MIGRATOR mg EXTERNAL NAME m DESCRIPTION 'd'",
       "(stmt:219 #6 (obj mg) (clause (clause EXTERNAL NAME (obj m)) (clause DESCRIPTION (const "
       "<1,0,1,0> 'd'))))"},
      {"ALTER MIGRATOR mg DESCRIPTION 'x'",
       "(stmt:215 #6 (obj mg) (clause (clause DESCRIPTION (const <1,0,1,0> 'x'))))"},
      {"CREATE MODULE m DESCRIPTION 'd'",
       "An error was found in the SQL at line 1 and column 17 (Expected PATH but instead found "
       "DESCRIPTION)"},
      {"CREATE TEXT FILTER tf EXTERNAL NAME m",
       "An error was found in the SQL at line 1 and column 23 (Expected TYPE but instead found EXTERNAL)"},
      {"CREATE WORD GENERATOR wg",
       "An error was found in the SQL at line 1 and column 25 (Missing EXTERNAL)"},
      {"CREATE STORE \"Backups\" AS LOCAL PATH 'C:\\Quillon\\Backups' DESCRIPTION 'Backup store' ",
       "(stmt:219 #5 (obj Backups) (clause (clause LOCAL) (clause PATH (const <1,0,18,0> "
       "'C:\\Quillon\\Backups')) (clause DESCRIPTION (const <1,0,12,0> 'Backup store'))))"},
      {"CREATE STORE r AS REMOTE ADDRESS '127.0.0.1' PORT 12010 USER \"Administrator\" PASSWORD 'pw' "
       "STORE \"Backups\" SIGNATURE 'sig' ENCRYPTED WITH PASSWORD 'k' COMPRESSION 6 TIMEOUT 180 PING 60 "
       "ATTRIBUTES 'a'",
       "(stmt:219 #5 (obj r) (clause (clause REMOTE) (clause ADDRESS (const <1,0,9,0> '127.0.0.1')) "
       "(clause PORT (const <6,0,0,0> '12010')) (clause USER (obj Administrator)) (clause PASSWORD "
       "(const <1,0,2,0> 'pw')) (clause STORE (obj Backups)) (clause SIGNATURE (const <1,0,3,0> 'sig')) "
       "(clause ENCRYPTED WITH PASSWORD (const <1,0,1,0> 'k')) (clause COMPRESSION (const <6,0,0,0> "
       "'6')) (clause TIMEOUT (const <6,0,0,0> '180')) (clause PING (const <6,0,0,0> '60')) (clause "
       "ATTRIBUTES (const <1,0,1,0> 'a'))))"},
      {"CREATE STORE r AS REMOTE HOST 'server' SERVICE 'kdb' USER u PASSWORD 'pw' STORE s",
       "(stmt:219 #5 (obj r) (clause (clause REMOTE) (clause HOST (const <1,0,6,0> 'server')) (clause "
       "SERVICE (const <1,0,3,0> 'kdb')) (clause USER (obj u)) (clause PASSWORD (const <1,0,2,0> 'pw')) "
       "(clause STORE (obj s))))"},
      {"ALTER STORE r DESCRIPTION 'x'",
       "(stmt:215 #5 (obj r) (clause (clause DESCRIPTION (const <1,0,1,0> 'x'))))"},
      {"CREATE STORE s LOCAL PATH 'x'",
       "An error was found in the SQL at line 1 and column 16 (Expected AS but instead found LOCAL)"},
      {"CREATE STORE s AS REMOTE PORT 1",
       "An error was found in the SQL at line 1 and column 26 (Expected ADDRESS, HOST but instead found "
       "PORT)"},
      {"CREATE STORE s AS REMOTE HOST 'h' PORT 1 PASSWORD 'p'",
       "An error was found in the SQL at line 1 and column 42 (Expected USER but instead found PASSWORD)"},
      {"CREATE STORE s AS FOLDER 'x'",
       "An error was found in the SQL at line 1 and column 19 (Expected LOCAL, REMOTE but instead found "
       "FOLDER)"},
  });
}

// Checks job schedules, bodies and options. A job dump holds the verbatim body text after the kind
// number, then the schedule clause, the block and the option list; a schedule part that is not
// given prints -. Each schedule form has its own clause number, DAILY :1, WEEKLY :2, MONTHLY :3,
// HOURLY :6, while EVERY takes one per unit (MINUTES :8, HOURS :7, DAYS :4, WEEKS :5) and ONCE
// prints none.
TEST(ParseConfigTest, Jobs) {
  // Weekday and month names match regardless of case and long forms fold to three letters with
  // their ordinal: Monday becomes (obj #1 MON), wed (obj #3 WED), December (obj #12 DEC). Options
  // may stand before and after the body and all land in one list in source order, so RUN AS, FROM,
  // TO and BETWEEN precede DESCRIPTION. ALTER JOB dumps - for a schedule or block it leaves alone.
  // A schedule is required before BEGIN, and a body may not contain RETURN.
  ExpectStatements({
      {"CREATE JOB j RUN AS \"System\" FROM '2024-01-01' TO '2024-12-31' MONTHLY ON LAST FRI OF JAN, "
       "December BETWEEN '08:00' AND '18:00' BEGIN USE x; END DESCRIPTION 'd'",
       "(stmt:219 #4 'BEGIN USE x; END' (obj j) (clause:3 MONTHLY - - - (clause:5 LAST (obj #5 FRI)) "
       "(clause (obj #1 JAN) (obj #12 DEC))) (block 'BEGIN USE x; END' (clause) (clause (proc:30 x)) - "
       "-) (clause (clause RUN AS (obj System)) (clause FROM (const <1,0,10,0> '2024-01-01')) (clause "
       "TO (const <1,0,10,0> '2024-12-31')) (clause BETWEEN (const <1,0,5,0> '08:00') (const <1,0,5,0> "
       "'18:00')) (clause DESCRIPTION (const <1,0,1,0> 'd'))))"},
      {"CREATE JOB j ONCE BEGIN END",
       "(stmt:219 #4 'BEGIN END' (obj j) (clause ONCE - - - - -) (block 'BEGIN END' (clause) (clause) - "
       "-) (clause))"},
      {"CREATE JOB j DAILY BETWEEN '08:00' AND '17:00' CATEGORY 'maintenance' BEGIN END VERSION 2 "
       "ATTRIBUTES 'a'",
       "(stmt:219 #4 'BEGIN END' (obj j) (clause:1 DAILY - - - - -) (block 'BEGIN END' (clause) "
       "(clause) - -) (clause (clause BETWEEN (const <1,0,5,0> '08:00') (const <1,0,5,0> '17:00')) "
       "(clause CATEGORY (const <1,0,11,0> 'maintenance')) (clause VERSION (const <6,0,0,0> '2')) "
       "(clause ATTRIBUTES (const <1,0,1,0> 'a'))))"},
      {"CREATE JOB j WEEKLY ON Monday, wed BEGIN END",
       "(stmt:219 #4 'BEGIN END' (obj j) (clause:2 WEEKLY - (clause (obj #1 MON) (obj #3 WED)) - - -) "
       "(block 'BEGIN END' (clause) (clause) - -) (clause))"},
      {"CREATE JOB j MONTHLY ON DAY 15 BEGIN END",
       "(stmt:219 #4 'BEGIN END' (obj j) (clause:3 MONTHLY - - (const <6,0,0,0> '15') - -) (block "
       "'BEGIN END' (clause) (clause) - -) (clause))"},
      {"CREATE JOB j EVERY 5 MINUTES BEGIN END",
       "(stmt:219 #4 'BEGIN END' (obj j) (clause:8 EVERY MINUTES (const <6,0,0,0> '5') - - - -) (block "
       "'BEGIN END' (clause) (clause) - -) (clause))"},
      {"CREATE JOB j EVERY 2 WEEKS ON SAT BEGIN END",
       "(stmt:219 #4 'BEGIN END' (obj j) (clause:5 EVERY WEEKS (const <6,0,0,0> '2') (clause (obj #6 "
       "SAT)) - - -) (block 'BEGIN END' (clause) (clause) - -) (clause))"},
      {"CREATE JOB j EVERY 1 DAYS BEGIN END",
       "(stmt:219 #4 'BEGIN END' (obj j) (clause:4 EVERY DAYS (const <6,0,0,0> '1') - - - -) (block "
       "'BEGIN END' (clause) (clause) - -) (clause))"},
      {"CREATE JOB j HOURLY BEGIN END",
       "(stmt:219 #4 'BEGIN END' (obj j) (clause:6 HOURLY - - - - -) (block 'BEGIN END' (clause) "
       "(clause) - -) (clause))"},
      {"ALTER JOB j DESCRIPTION 'x'",
       "(stmt:215 #4 (obj j) - - (clause (clause DESCRIPTION (const <1,0,1,0> 'x'))))"},
      {"ALTER JOB j EVERY 3 HOURS",
       "(stmt:215 #4 (obj j) (clause:7 EVERY HOURS (const <6,0,0,0> '3') - - - -) - (clause))"},
      {"CREATE JOB j BEGIN END",
       "An error was found in the SQL at line 1 and column 14 (Expected ONCE, HOURLY, DAILY, WEEKLY, "
       "MONTHLY, EVERY but instead found BEGIN)"},
      {"CREATE JOB j WEEKLY ON FUNDAY BEGIN END",
       "An error was found in the SQL at line 1 and column 24 (Expected MON, TUE, WED, THU, FRI, SAT, "
       "SUN but instead found FUNDAY)"},
      {"CREATE JOB j MONTHLY ON FIFTH MON BEGIN END",
       "An error was found in the SQL at line 1 and column 25 (Expected DAY, FIRST, SECOND, THIRD, "
       "FOURTH, LAST but instead found FIFTH)"},
      {"CREATE JOB j EVERY 5 YEARS BEGIN END",
       "An error was found in the SQL at line 1 and column 22 (Expected MINUTES, HOURS, DAYS, WEEKS but "
       "instead found YEARS)"},
      {"CREATE JOB j DAILY",
       "An error was found in the SQL at line 1 and column 19 (Missing BEGIN)"},
      {"CREATE JOB j MONTHLY ON DAY 1 OF JAN, SMARCH BEGIN END",
       "An error was found in the SQL at line 1 and column 39 (Expected JAN, FEB, MAR, APR, MAY, JUN, "
       "JUL, AUG, SEP, OCT, NOV, DEC but instead found SMARCH)"},
      {"CREATE JOB j DAILY BEGIN RETURN 1; END",
       "An error was found in the SQL at line 1 and column 26 (Invalid expression RETURN found, RETURN "
       "statement not allowed)"},
  });
}

// Checks DROP (stmt:224) and RENAME (stmt:239) for every object kind. A DROP dump holds the kind,
// the object, the owning table or -, and the options; only INDEX and TEXT INDEX take FROM a table.
// KEEP CONTENTS is accepted for DATABASE and STORE but refused for TABLE, where the statement must
// already end. A table name dumps as a (table) node, other names as (obj).
TEST(ParseConfigTest, DropAndRename) {
  // Two-word kinds are resolved after their first word: DROP TEXT must go on with FILTER or INDEX
  // and DROP WORD with GENERATOR, and the found token keeps its case, as in found t. RENAME dumps
  // the old name, the new name and then the owner: INDEX and TRIGGER require ON a table and FILE
  // requires IN STORE, so RENAME INDEX i TO j fails at TO in column 16. File names are string
  // literals yet dump as (obj a.QDBBkp).
  ExpectStatements({
      {"DROP DATABASE QuillonDB",
       "(stmt:224 #1 (obj QuillonDB) - (clause))"},
      {"DROP DATABASE d KEEP CONTENTS",
       "(stmt:224 #1 (obj d) - (clause (clause KEEP CONTENTS)))"},
      {"DROP STORE s KEEP CONTENTS",
       "(stmt:224 #5 (obj s) - (clause (clause KEEP CONTENTS)))"},
      {"DROP TABLE \"Accounts\"",
       "(stmt:224 #9 (table Accounts) - (clause))"},
      {"DROP INDEX i FROM t",
       "(stmt:224 #3 (obj i) (table t) (clause))"},
      {"DROP TEXT INDEX ti FROM t",
       "(stmt:224 #11 (obj ti) (table t) (clause))"},
      {"DROP VIEW v",
       "(stmt:224 #14 (obj v) - (clause))"},
      {"DROP PROCEDURE  \"SP_Generate_Timecodes\"",
       "(stmt:224 #7 (obj SP_Generate_Timecodes) - (clause))"},
      {"DROP FUNCTION f",
       "(stmt:224 #2 (obj f) - (clause))"},
      {"DROP USER u",
       "(stmt:224 #13 (obj u) - (clause))"},
      {"DROP ROLE r",
       "(stmt:224 #8 (obj r) - (clause))"},
      {"DROP JOB j",
       "(stmt:224 #4 (obj j) - (clause))"},
      {"DROP MODULE m",
       "(stmt:224 #16 (obj m) - (clause))"},
      {"DROP TEXT FILTER tf",
       "(stmt:224 #10 (obj tf) - (clause))"},
      {"DROP WORD GENERATOR wg",
       "(stmt:224 #15 (obj wg) - (clause))"},
      {"DROP MIGRATOR mg",
       "(stmt:224 #6 (obj mg) - (clause))"},
      {"DROP TABLE t KEEP CONTENTS",
       "An error was found in the SQL at line 1 and column 14 (Expected end of expression but instead "
       "found KEEP)"},
      {"DROP SEQUENCE s",
       "An error was found in the SQL at line 1 and column 6 (Expected DATABASE, USER, ROLE, MODULE, "
       "TEXT FILTER, WORD GENERATOR, JOB, TABLE, VIEW, INDEX, TRIGGER, FUNCTION, PROCEDURE, STORE but "
       "instead found SEQUENCE)"},
      {"DROP TEXT t",
       "An error was found in the SQL at line 1 and column 11 (Expected FILTER, INDEX but instead found "
       "t)"},
      {"DROP WORD g",
       "An error was found in the SQL at line 1 and column 11 (Expected GENERATOR but instead found g)"},
      {"RENAME TABLE t TO u",
       "(stmt:239 #9 (table t) (obj u) - (clause))"},
      {"RENAME INDEX i ON t TO j",
       "(stmt:239 #3 (obj i) (obj j) (table t) (clause))"},
      {"RENAME TRIGGER tr ON t TO tr2",
       "(stmt:239 #12 (obj tr) (obj tr2) (table t) (clause))"},
      {"RENAME USER u TO v",
       "(stmt:239 #13 (obj u) (obj v) - (clause))"},
      {"RENAME WORD GENERATOR a TO b",
       "(stmt:239 #15 (obj a) (obj b) - (clause))"},
      {"RENAME FILE 'a.QDBBkp' IN STORE s TO 'b.QDBBkp'",
       "(stmt:239 #17 (obj a.QDBBkp) (obj b.QDBBkp) (obj s) (clause))"},
      {"RENAME INDEX i TO j",
       "An error was found in the SQL at line 1 and column 16 (Expected ON but instead found TO)"},
      {"RENAME FILE a TO b",
       "An error was found in the SQL at line 1 and column 15 (Expected IN but instead found TO)"},
      {"RENAME SEQUENCE s TO t",
       "An error was found in the SQL at line 1 and column 8 (Expected DATABASE, USER, ROLE, MODULE, "
       "TEXT FILTER, WORD GENERATOR, MIGRATOR, JOB, TABLE, VIEW, INDEX, TEXT INDEX, TRIGGER, FUNCTION, "
       "PROCEDURE, STORE, FILE but instead found SEQUENCE)"},
  });
}

// Checks GRANT (stmt:229) and REVOKE (stmt:244). A privilege grant dumps the kind, the privilege
// list, the object, - and the grantees; a role grant has no ON and dumps - for both kind and
// object. Each privilege has its own clause number, SELECT none and INSERT :1 up to ALL :11, and
// ALL PRIVILEGES dumps the same as ALL.
TEST(ParseConfigTest, GrantAndRevoke) {
  // A quoted Select is taken as a role name, not a privilege, so that grant dumps with no kind. A
  // bare SELECT must be followed by ON, so GRANT SELECT TO u fails at TO in column 14. REVOKE
  // needs FROM where GRANT needs TO. An unknown kind or privilege is reported with the full list
  // of allowed words, and a grantee missing after TO at column 30, one past the end.
  ExpectStatements({
      {"GRANT ALL PRIVILEGES ON DATABASE QuillonDB TO u1, \"r\"",
       "(stmt:229 #1 (clause (clause:11 ALL)) (obj QuillonDB) - (clause (obj u1) (obj r)))"},
      {"GRANT SELECT, INSERT, UPDATE, DELETE ON TABLE Accounts TO Public",
       "(stmt:229 #9 (clause (clause SELECT) (clause:1 INSERT) (clause:2 UPDATE) (clause:3 DELETE)) "
       "(obj Accounts) - (clause (obj Public)))"},
      {"REVOKE EXECUTE ON PROCEDURE p FROM u",
       "(stmt:244 #7 (clause (clause:10 EXECUTE)) (obj p) - (clause (obj u)))"},
      {"GRANT CREATE, ALTER, DROP, MAINTAIN, BACKUP, RESTORE ON STORE s TO r",
       "(stmt:229 #5 (clause (clause:4 CREATE) (clause:5 ALTER) (clause:6 DROP) (clause:7 MAINTAIN) "
       "(clause:8 BACKUP) (clause:9 RESTORE)) (obj s) - (clause (obj r)))"},
      {"GRANT ALL ON VIEW v TO u",
       "(stmt:229 #14 (clause (clause:11 ALL)) (obj v) - (clause (obj u)))"},
      {"REVOKE SELECT ON FUNCTION f FROM u",
       "(stmt:244 #2 (clause (clause SELECT)) (obj f) - (clause (obj u)))"},
      {"GRANT Administrators, Operators TO u",
       "(stmt:229 - - (clause (obj Administrators) (obj Operators)) (clause (obj u)))"},
      {"REVOKE Administrators FROM u1",
       "(stmt:244 - - (clause (obj Administrators)) (clause (obj u1)))"},
      {"GRANT \"Select\" TO u",
       "(stmt:229 - - (clause (obj Select)) (clause (obj u)))"},
      {"GRANT SELECT ON SEQUENCE s TO u",
       "An error was found in the SQL at line 1 and column 17 (Expected DATABASE, STORE, TABLE, VIEW, "
       "PROCEDURE, FUNCTION but instead found SEQUENCE)"},
      {"GRANT SELECT, FLY ON DATABASE d TO u",
       "An error was found in the SQL at line 1 and column 15 (Expected SELECT, INSERT, UPDATE, DELETE, "
       "CREATE, ALTER, DROP, MAINTAIN, BACKUP, RESTORE, EXECUTE, ALL but instead found FLY)"},
      {"GRANT SELECT TO u",
       "An error was found in the SQL at line 1 and column 14 (Expected ON but instead found TO)"},
      {"REVOKE r TO u",
       "An error was found in the SQL at line 1 and column 10 (Expected FROM but instead found TO)"},
      {"GRANT SELECT ON DATABASE d TO",
       "An error was found in the SQL at line 1 and column 30 (Missing user or role name)"},
  });
}

}  // namespace
}  // namespace kdb
