// Tests of the maintenance statements: backup and restore (stores only, the ONLY rule), table maintenance, triggers on and off, stores and files, import and export, server sessions, publishing and updates, migration.
#include <gtest/gtest.h>

#include "engine/sql/parsedef_test_util.h"

namespace kdb {
namespace {

using testing::ExpectStatements;

// Each pair is a statement and either its expected dump or its expected error text. A dump lists
// the database, the backup name and the store, then the TABLES list (shown as - when absent), then
// the options in the order written. Quoted names keep their inner spaces unchanged.
TEST(ParseMaintTest, BackupAndRestore) {
  // DESCRIPTION before COMPRESSION is accepted, but COMPRESSION 6 followed by DESCRIPTION stops at
  // column 50. INCLUDE CATALOG ONLY is rejected at the ONLY word once a TABLES list is given, for
  // backup and restore alike. The target must be STORE plus a name, not a path string. A backup
  // name may be a quoted identifier but not a single-quoted string. RESET PUBLISHED TABLES passes
  // after INCLUDE CATALOG but is rejected when it stands alone.
  ExpectStatements({
      {"BACKUP DATABASE QuillonDB AS \"QuillonDB Backup  2024-01-02  03-04-05\" TO STORE \"Backups\" "
       "INCLUDE CATALOG",
       "(stmt:216 (obj QuillonDB) (obj QuillonDB Backup  2024-01-02  03-04-05) (obj Backups) - (clause "
       "(clause INCLUDE CATALOG)))"},
      {"BACKUP DATABASE db AS b TO STORE s TABLES a, \"b\" DESCRIPTION 'nightly' COMPRESSION 9 INCLUDE "
       "CATALOG EXCLUDE PUBLISHED UPDATES",
       "(stmt:216 (obj db) (obj b) (obj s) (clause (table a) (table b)) (clause (clause DESCRIPTION "
       "(const <1,0,7,0> 'nightly')) (clause COMPRESSION (const <6,0,0,0> '9')) (clause INCLUDE "
       "CATALOG) (clause EXCLUDE PUBLISHED UPDATES)))"},
      {"BACKUP DATABASE db AS b TO STORE s INCLUDE CATALOG ONLY",
       "(stmt:216 (obj db) (obj b) (obj s) - (clause (clause INCLUDE CATALOG ONLY)))"},
      {"BACKUP DATABASE db AS \"b\" TO 'C:\\dir' INCLUDE CATALOG",
       "An error was found in the SQL at line 1 and column 30 (Expected STORE but instead found "
       "'C:\\dir')"},
      {"BACKUP DATABASE db AS b TO STORE s TABLES a, b INCLUDE CATALOG ONLY",
       "An error was found in the SQL at line 1 and column 64 (Invalid expression ONLY found, the ONLY "
       "clause can only be specified when the TABLES clause is not specified)"},
      {"BACKUP DATABASE db AS b TO STORE s COMPRESSION 6 DESCRIPTION 'd'",
       "An error was found in the SQL at line 1 and column 50 (Expected end of expression but instead "
       "found DESCRIPTION)"},
      {"BACKUP DATABASE db AS 'b' TO STORE s",
       "An error was found in the SQL at line 1 and column 23 (Expected backup name but instead found "
       "'b')"},
      {"RESTORE DATABASE QuillonDB FROM \"QuillonDB Backup  2024-01-02  03-04-05\" IN STORE \"Backups\" "
       "INCLUDE CATALOG",
       "(stmt:243 (obj QuillonDB) (obj QuillonDB Backup  2024-01-02  03-04-05) (obj Backups) - (clause "
       "(clause INCLUDE CATALOG)))"},
      {"RESTORE DATABASE db FROM b IN STORE s TABLES a INCLUDE CATALOG RESET PUBLISHED TABLES",
       "(stmt:243 (obj db) (obj b) (obj s) (clause (table a)) (clause (clause INCLUDE CATALOG) (clause "
       "RESET PUBLISHED TABLES)))"},
      {"RESTORE DATABASE db FROM b IN STORE s INCLUDE CATALOG ONLY RESET PUBLISHED TABLES",
       "(stmt:243 (obj db) (obj b) (obj s) - (clause (clause INCLUDE CATALOG ONLY) (clause RESET "
       "PUBLISHED TABLES)))"},
      {"RESTORE DATABASE db FROM \"b\" IN 'C:\\dir' INCLUDE CATALOG",
       "An error was found in the SQL at line 1 and column 33 (Expected STORE but instead found "
       "'C:\\dir')"},
      {"RESTORE DATABASE db FROM b IN STORE s TABLES a INCLUDE CATALOG ONLY",
       "An error was found in the SQL at line 1 and column 64 (Invalid expression ONLY found, the ONLY "
       "clause can only be specified when the TABLES clause is not specified)"},
      {"RESTORE DATABASE db FROM b IN STORE s RESET PUBLISHED TABLES",
       "An error was found in the SQL at line 1 and column 39 (Expected end of expression but instead "
       "found RESET)"},
  });
}

// With no options, REPAIR still dumps an empty (clause), and a trailing space after the table name
// is accepted.
TEST(ParseMaintTest, TableMaintenance) {
  // VERIFY takes STRUCTURE ONLY but not STATISTICS, which REPAIR accepts, so one option can pass
  // for one verb and fail for another. A trigger statement dumps the trigger as obj and its table
  // as table, and only ON joins them: FROM fails at column 20.
  ExpectStatements({
      {"REPAIR TABLE Accounts ",
       "(stmt:241 (table Accounts) (clause))"},
      {"REPAIR TABLE t STRUCTURE ONLY STATISTICS",
       "(stmt:241 (table t) (clause (clause STRUCTURE ONLY) (clause STATISTICS)))"},
      {"VERIFY TABLE t STRUCTURE ONLY",
       "(stmt:254 (table t) (clause (clause STRUCTURE ONLY)))"},
      {"OPTIMIZE TABLE \"Vendors\" USING \"VendorName\"",
       "(stmt:236 (table Vendors) (clause (clause USING (obj VendorName))))"},
      {"EMPTY TABLE t IGNORE CONSTRAINTS",
       "(stmt:225 (table t) (clause (clause IGNORE CONSTRAINTS)))"},
      {"VERIFY TABLE t STATISTICS",
       "An error was found in the SQL at line 1 and column 16 (Expected end of expression but instead "
       "found STATISTICS)"},
      {"REPAIR t",
       "An error was found in the SQL at line 1 and column 8 (Expected TABLE but instead found t)"},
      {"ENABLE TRIGGER \"Money\" ON \"AccountsMoney\"",
       "(stmt:226 (obj Money) (table AccountsMoney))"},
      {"DISABLE TRIGGER tr ON t",
       "(stmt:222 (obj tr) (table t))"},
      {"DISABLE TRIGGER tr FROM t",
       "An error was found in the SQL at line 1 and column 20 (Expected ON but instead found FROM)"},
  });
}

// Store kinds match without regard to case, so files dumps as FILES. Only BACKUPS, FILES and
// UPDATES are offered, and STORE must stand between the kind and TO.
TEST(ParseMaintTest, StoresAndFiles) {
  // COPY FILE requires IN STORE for the source but not for the target, whose store slot dumps as -
  // when left out. DELETE FILE needs FROM STORE, while DELETE FROM t parses as a row delete with
  // its own statement number, so the word after DELETE picks the statement.
  ExpectStatements({
      {"SET BACKUPS STORE TO \"Backups\"",
       "(stmt:249 BACKUPS (obj Backups) (clause))"},
      {"SET files STORE TO s",
       "(stmt:249 FILES (obj s) (clause))"},
      {"SET UPDATES STORE TO s",
       "(stmt:249 UPDATES (obj s) (clause))"},
      {"SET LOGS STORE TO s",
       "An error was found in the SQL at line 1 and column 5 (Expected BACKUPS, FILES, UPDATES but "
       "instead found LOGS)"},
      {"SET BACKUPS TO s",
       "An error was found in the SQL at line 1 and column 13 (Expected STORE but instead found TO)"},
      {"COPY FILE 'a.QDBBkp' IN STORE s TO 'b.QDBBkp'",
       "(stmt:218 (obj a.QDBBkp) (obj s) (obj b.QDBBkp) -)"},
      {"COPY FILE a IN STORE s TO b IN STORE t",
       "(stmt:218 (obj a) (obj s) (obj b) (obj t))"},
      {"COPY FILE a TO b",
       "An error was found in the SQL at line 1 and column 13 (Expected IN but instead found TO)"},
      {"DELETE FILE 'a.QDBBkp' FROM STORE s",
       "(stmt:221 (obj a.QDBBkp) (obj s))"},
      {"DELETE FILE a FROM s",
       "An error was found in the SQL at line 1 and column 20 (Expected STORE but instead found s)"},
      {"DELETE FROM t",
       "(stmt:220 (table t) -)"},
  });
}

// Import options stay in the order written, each as its own clause, with single characters and the
// row limit carried as constants.
TEST(ParseMaintTest, ImportAndExport) {
  // FORMAT on import accepts DELIMITED but not CSV. Headers are USE HEADERS on import and INCLUDE
  // HEADERS on export, so USE fails on export at column 34. MAX must be followed by ROWS, so MAX 5
  // fails at the 5.
  ExpectStatements({
      {"IMPORT TABLE t FROM 'in.csv' IN STORE s FORMAT DELIMITED ENCODING ANSI DELIMITER CHAR ';' QUOTE "
       "CHAR '\"' USE HEADERS MAX ROWS 100",
       "(stmt:232 (table t) (obj in.csv) (obj s) (clause (clause FORMAT DELIMITED) (clause ENCODING "
       "ANSI) (clause DELIMITER CHAR (const <1,0,1,0> ';')) (clause QUOTE CHAR (const <1,0,1,0> '\"')) "
       "(clause USE HEADERS) (clause MAX ROWS (const <6,0,0,0> '100'))))"},
      {"EXPORT TABLE t TO 'out.xml' IN STORE s FORMAT XML ENCODING UNICODE INCLUDE HEADERS",
       "(stmt:227 (table t) (obj out.xml) (obj s) (clause (clause FORMAT XML) (clause ENCODING UNICODE) "
       "(clause INCLUDE HEADERS)))"},
      {"IMPORT TABLE t FROM 'in.csv' IN STORE s ENCODING AUTO",
       "(stmt:232 (table t) (obj in.csv) (obj s) (clause (clause ENCODING AUTO)))"},
      {"IMPORT TABLE t FROM 'in.csv' IN STORE s FORMAT CSV",
       "An error was found in the SQL at line 1 and column 48 (Expected DELIMITED but instead found CSV)"},
      {"EXPORT TABLE t TO 'o' IN STORE s USE HEADERS",
       "An error was found in the SQL at line 1 and column 34 (Expected end of expression but instead "
       "found USE)"},
      {"IMPORT TABLE t FROM 'in.csv' IN STORE s MAX 5",
       "An error was found in the SQL at line 1 and column 45 (Expected ROWS but instead found 5)"},
  });
}

// Session statements carry only the session number as a numeric constant; SERVER is required, and
// a name such as x is rejected.
TEST(ParseMaintTest, SessionsPublishingAndUpdates) {
  // PUBLISH takes an optional TABLES list (dumped as - when absent) and BY ROW or BY COLUMN, while
  // UNPUBLISH rejects BY. SAVE UPDATES accepts IF NOT EMPTY and fails on IF EMPTY at EMPTY. LOAD
  // UPDATES needs FOR DATABASE. MIGRATE needs its source as a character constant, which the dump
  // keeps as const, not obj.
  ExpectStatements({
      {"DISCONNECT SERVER SESSION 12",
       "(stmt:223 (const <6,0,0,0> '12'))"},
      {"REMOVE SERVER SESSION 3",
       "(stmt:238 (const <6,0,0,0> '3'))"},
      {"DISCONNECT SESSION 12",
       "An error was found in the SQL at line 1 and column 12 (Expected SERVER but instead found "
       "SESSION)"},
      {"REMOVE SERVER SESSION x",
       "An error was found in the SQL at line 1 and column 23 (Expected numeric constant but instead "
       "found x)"},
      {"PUBLISH DATABASE d TABLES a, b BY ROW",
       "(stmt:237 (obj d) (clause (table a) (table b)) (clause (clause BY ROW)))"},
      {"PUBLISH DATABASE d BY COLUMN",
       "(stmt:237 (obj d) - (clause (clause BY COLUMN)))"},
      {"UNPUBLISH DATABASE d TABLES a",
       "(stmt:251 (obj d) (clause (table a)) (clause))"},
      {"UNPUBLISH DATABASE d BY ROW",
       "An error was found in the SQL at line 1 and column 22 (Expected end of expression but instead "
       "found BY)"},
      {"SAVE UPDATES FOR DATABASE d AS 'u1' TO STORE s TABLES a DESCRIPTION 'd' COMPRESSION 5 IF NOT "
       "EMPTY",
       "(stmt:247 (obj d) (obj u1) (obj s) (clause (table a)) (clause (clause DESCRIPTION (const "
       "<1,0,1,0> 'd')) (clause COMPRESSION (const <6,0,0,0> '5')) (clause IF NOT EMPTY)))"},
      {"SAVE UPDATES FOR DATABASE d AS u1 TO STORE s IF EMPTY",
       "An error was found in the SQL at line 1 and column 49 (Expected NOT but instead found EMPTY)"},
      {"LOAD UPDATES FOR DATABASE d FROM 'u1' IN STORE s TABLES a, b IGNORE MISSING",
       "(stmt:234 (obj d) (obj u1) (obj s) (clause (table a) (table b)) (clause (clause IGNORE "
       "MISSING)))"},
      {"LOAD UPDATES d FROM u1 IN STORE s",
       "An error was found in the SQL at line 1 and column 14 (Expected FOR but instead found d)"},
      {"MIGRATE DATABASE d FROM 'old/path' USING \"Mig\" WITH NO DATA",
       "(stmt:235 (obj d) (const <1,0,8,0> 'old/path') (obj Mig) (clause (clause WITH NO DATA)))"},
      {"MIGRATE DATABASE d FROM 'old/path' USING m WITH DATA",
       "(stmt:235 (obj d) (const <1,0,8,0> 'old/path') (obj m) (clause (clause WITH DATA)))"},
      {"MIGRATE DATABASE d FROM old USING m",
       "An error was found in the SQL at line 1 and column 25 (Expected character constant but instead "
       "found old)"},
  });
}

}  // namespace
}  // namespace kdb
