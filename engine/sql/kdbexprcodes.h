// Codes of the SQL tree: node kinds, operator and predicate codes, statement codes, object kinds,
// clause codes, procedural statement codes and the context flags every parse routine receives.
//
// Node kinds are stored with catalog expressions, so their byte values never change. The sub-code
// of a node is read together with its kind: an operator code for kinds 6, 24 and 54, a function code
// (sql/kdbtokens.h tables) for function nodes, a statement code for kind 23, a clause code for kind
// 9, and so on. Values not fixed by the stored formats (procedural statements, declarations, fetch
// directions, cursor sensitivities) are ours and only need to be distinct within their kind.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kdb {

using TKDBNodeKind = uint8_t;

// --- Node kinds ---
inline constexpr TKDBNodeKind nkArrayElement = 3;      // name "[" index "]": children [index]
inline constexpr TKDBNodeKind nkObjectName = 5;        // named object (database, store, user, ...)
inline constexpr TKDBNodeKind nkBinaryOperator = 6;    // children [left, right]
inline constexpr TKDBNodeKind nkBlock = 7;             // BEGIN ... END
inline constexpr TKDBNodeKind nkClause = 9;            // clause or list holder
inline constexpr TKDBNodeKind nkColumn = 13;           // name reference, also the wildcard "*"
inline constexpr TKDBNodeKind nkConstant = 14;         // literal; text holds its literal text
inline constexpr TKDBNodeKind nkConstraint = 15;       // constraint definition
inline constexpr TKDBNodeKind nkFunction = 18;         // built-in function; sub-code = function code
inline constexpr TKDBNodeKind nkUserFunction = 19;     // user-defined function call; children = arguments
inline constexpr TKDBNodeKind nkDataType = 20;         // data type holder
inline constexpr TKDBNodeKind nkDynamicParam = 22;     // "?"; object kind = 1-based parameter index
inline constexpr TKDBNodeKind nkStatement = 23;        // SQL statement; sub-code = statement code
inline constexpr TKDBNodeKind nkPredicate = 24;        // IS, BETWEEN, LIKE, IN, CONTAINS: [subject, ...]
inline constexpr TKDBNodeKind nkImplicitJoin = 30;     // "," in FROM: children [source]
inline constexpr TKDBNodeKind nkRoutineParam = 34;     // routine parameter definition
inline constexpr TKDBNodeKind nkQuerySpecification = 39;  // SELECT
inline constexpr TKDBNodeKind nkRowValue = 42;         // "(" a, b, ... ")"
inline constexpr TKDBNodeKind nkRowVariable = 43;      // OLDROW.column / NEWROW.column
inline constexpr TKDBNodeKind nkSelectItem = 45;       // children [expression]; alias = column name
inline constexpr TKDBNodeKind nkOrderItem = 46;        // ORDER BY / GROUP BY item
inline constexpr TKDBNodeKind nkCursorName = 47;       // cursor name reference
inline constexpr TKDBNodeKind nkStatementName = 48;    // statement name reference
inline constexpr TKDBNodeKind nkTableName = 50;        // [database.][schema.]name [alias]
inline constexpr TKDBNodeKind nkDerivedTable = 51;     // "(" query ")" alias
inline constexpr TKDBNodeKind nkUnaryOperator = 54;    // children [operand]
inline constexpr TKDBNodeKind nkVariable = 57;         // variable reference (after validation)
inline constexpr TKDBNodeKind nkArrayVariable = 58;    // array variable reference (after validation)
inline constexpr TKDBNodeKind nkProcedural = 60;       // procedural statement; sub-code = ps* below
inline constexpr TKDBNodeKind nkDeclaration = 61;      // DECLARE; sub-code = dc* below

// --- Child positions of the expression layouts above ---
// Operators: binary [left, right]; unary [operand] (an interval qualifier's operand is the "-" node
// of its difference); an assignment is a "=" node [target, value].
inline constexpr size_t kLeftOperand = 0;
inline constexpr size_t kRightOperand = 1;
inline constexpr size_t kUnaryOperand = 0;
inline constexpr size_t kAssignTarget = 0;
inline constexpr size_t kAssignValue = 1;
// Predicates [subject, ...]: BETWEEN [subject, low, high], LIKE [subject, pattern, escape|-],
// IN [subject, element, element...] or [subject, query], CONTAINS [subject, term], IS [subject].
inline constexpr size_t kPredicateSubject = 0;
inline constexpr size_t kBetweenLow = 1;
inline constexpr size_t kBetweenHigh = 2;
inline constexpr size_t kLikePattern = 1;
inline constexpr size_t kLikeEscape = 2;
inline constexpr size_t kInFirstElement = 1;  // also the sub-query of IN (query)
inline constexpr size_t kContainsTerm = 1;
// Holders of one child: array element [index], select and order items [expression], derived table
// [query], set operation clause [query], routine parameter [data type], comma join marker [source].
inline constexpr size_t kArrayIndex = 0;
inline constexpr size_t kItemExpression = 0;
inline constexpr size_t kDerivedQuery = 0;
inline constexpr size_t kSetOperationQuery = 0;
inline constexpr size_t kParameterType = 0;
inline constexpr size_t kJoinSource = 0;
// A join clause (INNER, LEFT, RIGHT) [source, condition].
inline constexpr size_t kJoinCondition = 1;
// The first entry of a list clause (names, columns, values).
inline constexpr size_t kFirstEntry = 0;

// --- Operator and predicate codes (sub-code of kinds 6, 24 and 54) ---
inline constexpr uint8_t opAdd = 1;  // also "||"
inline constexpr uint8_t opAnd = 2;
inline constexpr uint8_t opDivide = 3;
inline constexpr uint8_t opEqual = 4;
inline constexpr uint8_t opGreaterOrEqual = 5;
inline constexpr uint8_t opGreater = 6;
inline constexpr uint8_t opLessOrEqual = 7;
inline constexpr uint8_t opLess = 8;
inline constexpr uint8_t opMod = 9;
inline constexpr uint8_t opMultiply = 10;
inline constexpr uint8_t opNotEqual = 11;
inline constexpr uint8_t opNegate = 12;
inline constexpr uint8_t opNot = 13;
inline constexpr uint8_t opOr = 14;
inline constexpr uint8_t opSubtract = 15;
inline constexpr uint8_t opIntervalQualifier = 16;  // (a - b) DAY TO SECOND; type attributes hold it
inline constexpr uint8_t opBetween = 110;
inline constexpr uint8_t opContains = 111;
inline constexpr uint8_t opContainsAny = 112;
inline constexpr uint8_t opIn = 113;
inline constexpr uint8_t opIsNotNull = 114;
inline constexpr uint8_t opIsNull = 115;
inline constexpr uint8_t opLike = 116;
inline constexpr uint8_t opNotBetween = 117;
inline constexpr uint8_t opNotContains = 118;
inline constexpr uint8_t opNotContainsAny = 119;
inline constexpr uint8_t opNotIn = 120;
inline constexpr uint8_t opNotLike = 121;

// --- Clause codes (sub-code of kind 9 and of the nodes that carry a clause choice) ---
inline constexpr uint8_t ccAll = 122;
inline constexpr uint8_t ccCommaJoin = 126;
inline constexpr uint8_t ccDistinct = 129;
inline constexpr uint8_t ccExcept = 130;
inline constexpr uint8_t ccExceptAll = 131;
inline constexpr uint8_t ccInnerJoin = 132;
inline constexpr uint8_t ccIntersect = 133;
inline constexpr uint8_t ccIntersectAll = 134;
inline constexpr uint8_t ccJoinOptimizeCosts = 135;
inline constexpr uint8_t ccLeftJoin = 136;
inline constexpr uint8_t ccNoJoinOptimize = 137;
inline constexpr uint8_t ccRange = 138;
inline constexpr uint8_t ccRightJoin = 139;
inline constexpr uint8_t ccUnion = 140;
inline constexpr uint8_t ccUnionAll = 141;
// Trigger timing and event.
inline constexpr uint8_t ccAfterAll = 143;
inline constexpr uint8_t ccAfterDelete = 144;
inline constexpr uint8_t ccAfterInsert = 145;
inline constexpr uint8_t ccAfterLoadUpdate = 146;
inline constexpr uint8_t ccAfterUpdate = 147;
inline constexpr uint8_t ccBeforeAll = 148;
inline constexpr uint8_t ccBeforeDelete = 149;
inline constexpr uint8_t ccBeforeInsert = 150;
inline constexpr uint8_t ccBeforeLoadUpdate = 151;
inline constexpr uint8_t ccBeforeUpdate = 152;
inline constexpr uint8_t ccErrorAll = 159;
inline constexpr uint8_t ccErrorDelete = 160;
inline constexpr uint8_t ccErrorInsert = 161;
inline constexpr uint8_t ccErrorLoadUpdate = 162;
inline constexpr uint8_t ccErrorUpdate = 163;
// Referential actions (NO ACTION is stored as absent).
inline constexpr uint8_t ccCascade = 153;
inline constexpr uint8_t ccRestrict = 176;
inline constexpr uint8_t ccSetDefault = 179;
inline constexpr uint8_t ccSetNull = 180;
// ALTER COLUMN forms other than AS data-type.
inline constexpr uint8_t ccDropDefault = 158;
inline constexpr uint8_t ccMoveTo = 171;
inline constexpr uint8_t ccRestartWith = 175;
inline constexpr uint8_t ccColumnDescription = 178;
// Routine parameter modes (sub-code of kind 34).
inline constexpr uint8_t ccParamIn = 169;
inline constexpr uint8_t ccParamInOut = 170;
inline constexpr uint8_t ccParamOut = 173;
// Order direction (sub-code of kind 46).
inline constexpr uint8_t ccAscending = 0;
inline constexpr uint8_t ccDescending = 1;

// --- Statement codes (sub-code of kind 23) ---
inline constexpr uint8_t scAlter = 215;
inline constexpr uint8_t scBackup = 216;
inline constexpr uint8_t scCopyFile = 218;
inline constexpr uint8_t scCreate = 219;
inline constexpr uint8_t scDelete = 220;
inline constexpr uint8_t scDeleteFile = 221;
inline constexpr uint8_t scDisableTrigger = 222;
inline constexpr uint8_t scDisconnectSession = 223;
inline constexpr uint8_t scDrop = 224;
inline constexpr uint8_t scEmptyTable = 225;
inline constexpr uint8_t scEnableTrigger = 226;
inline constexpr uint8_t scExportTable = 227;
inline constexpr uint8_t scGrant = 229;
inline constexpr uint8_t scImportTable = 232;
inline constexpr uint8_t scInsert = 233;
inline constexpr uint8_t scLoadUpdates = 234;
inline constexpr uint8_t scMigrateDatabase = 235;
inline constexpr uint8_t scOptimizeTable = 236;
inline constexpr uint8_t scPublishDatabase = 237;
inline constexpr uint8_t scRemoveSession = 238;
inline constexpr uint8_t scRename = 239;
inline constexpr uint8_t scRepairTable = 241;
inline constexpr uint8_t scRestoreDatabase = 243;
inline constexpr uint8_t scRevoke = 244;
inline constexpr uint8_t scSaveUpdates = 247;
inline constexpr uint8_t scSelect = 248;
inline constexpr uint8_t scSetStore = 249;
inline constexpr uint8_t scUnpublishDatabase = 251;
inline constexpr uint8_t scUpdate = 252;
inline constexpr uint8_t scVerifyTable = 254;

// --- Object kinds (object kind of CREATE, ALTER, DROP and RENAME nodes) ---
inline constexpr int32_t okDatabase = 1;
inline constexpr int32_t okFunction = 2;
inline constexpr int32_t okIndex = 3;
inline constexpr int32_t okJob = 4;
inline constexpr int32_t okStore = 5;
inline constexpr int32_t okMigrator = 6;
inline constexpr int32_t okProcedure = 7;
inline constexpr int32_t okRole = 8;
inline constexpr int32_t okTable = 9;
inline constexpr int32_t okTextFilter = 10;
inline constexpr int32_t okTextIndex = 11;
inline constexpr int32_t okTrigger = 12;
inline constexpr int32_t okUser = 13;
inline constexpr int32_t okView = 14;
inline constexpr int32_t okWordGenerator = 15;
inline constexpr int32_t okModule = 16;

// --- Procedural statement codes (sub-code of kind 60) ---
inline constexpr uint8_t psAbort = 1;
inline constexpr uint8_t psCall = 2;
inline constexpr uint8_t psCase = 3;              // [operand|-, else list|-, when, list, when, list...]
inline constexpr uint8_t psClose = 4;             // [cursor]
inline constexpr uint8_t psCommit = 5;
inline constexpr uint8_t psCommitNoFlush = 6;
inline constexpr uint8_t psCursorDelete = 7;      // [cursor]
inline constexpr uint8_t psExecute = 8;           // [statement, using|-]
inline constexpr uint8_t psExecuteImmediate = 9;  // [text, using|-]
inline constexpr uint8_t psFetch = 10;            // [cursor, direction|-, columns|-, into|-]
inline constexpr uint8_t psIf = 11;               // [else list|-, condition, list, condition, list...]
inline constexpr uint8_t psCursorInsert = 12;     // [cursor, columns|-, values]
inline constexpr uint8_t psIterate = 13;          // name = label or empty
inline constexpr uint8_t psLeave = 14;            // name = label or empty
inline constexpr uint8_t psLoop = 15;             // [list]; name = label
inline constexpr uint8_t psOpen = 16;             // [cursor, using|-]
inline constexpr uint8_t psPrepare = 17;          // [statement, text]
inline constexpr uint8_t psRaise = 18;            // [code|-, message|-]
inline constexpr uint8_t psRefresh = 19;          // [cursor]
inline constexpr uint8_t psRepeat = 20;           // [list, condition]; name = label
inline constexpr uint8_t psRetry = 21;
inline constexpr uint8_t psRollback = 22;
inline constexpr uint8_t psSet = 23;              // children = assignments ("=" nodes)
inline constexpr uint8_t psSetLogMessage = 24;    // [value]
inline constexpr uint8_t psSetStatusMessage = 25; // [value]
inline constexpr uint8_t psSetProgress = 26;      // [value]
inline constexpr uint8_t psStartTransaction = 27; // [tables|-, timeout|-]
inline constexpr uint8_t psUnprepare = 28;        // [statement]
inline constexpr uint8_t psCursorUpdate = 29;     // [cursor, assignments]
inline constexpr uint8_t psUse = 30;              // name = database or empty
inline constexpr uint8_t psWhile = 31;            // [condition, list]; name = label
inline constexpr uint8_t psReturn = 32;           // [value]
inline constexpr uint8_t psScript = 33;           // [parameters|-, block]

// Child positions of the procedural layouts above. A statement on a cursor has the cursor first;
// one with a single value (SET LOG MESSAGE, SET STATUS MESSAGE, SET PROGRESS, RETURN) holds it first.
inline constexpr size_t kStatementCursor = 0;
inline constexpr size_t kStatementValue = 0;
inline constexpr size_t kIfElseList = 0;       // IF: the ELSE list, then condition and list pairs
inline constexpr size_t kIfFirstCondition = 1;
// CASE, also the CASE function (whose results are values): operand, ELSE, then the WHEN and THEN
// pairs from kCaseFirstWhen on.
inline constexpr size_t kCaseOperand = 0;
inline constexpr size_t kCaseElse = 1;
inline constexpr size_t kCaseFirstWhen = 2;
// EXECUTE, PREPARE and UNPREPARE name their statement first (EXECUTE IMMEDIATE: its text).
inline constexpr size_t kExecuteStatement = 0;
inline constexpr size_t kExecuteUsing = 1;
inline constexpr size_t kPrepareText = 1;
inline constexpr size_t kFetchDirection = 1;
inline constexpr size_t kFetchColumns = 2;
inline constexpr size_t kFetchInto = 3;
inline constexpr size_t kOpenUsing = 1;
inline constexpr size_t kCursorInsertColumns = 1;
inline constexpr size_t kCursorInsertValues = 2;
inline constexpr size_t kCursorUpdateAssignments = 1;
inline constexpr size_t kLoopList = 0;          // LOOP, WHILE and REPEAT
inline constexpr size_t kWhileCondition = 0;
inline constexpr size_t kWhileList = 1;
inline constexpr size_t kRepeatList = 0;
inline constexpr size_t kRepeatCondition = 1;
inline constexpr size_t kRaiseCode = 0;
inline constexpr size_t kRaiseMessage = 1;
inline constexpr size_t kTransactionTables = 0;
inline constexpr size_t kTransactionTimeout = 1;
inline constexpr size_t kScriptParameters = 0;
inline constexpr size_t kScriptBlock = 1;
// A block (kind 7): [declarations, list, finally|-, exception|-]; the label is the node's name.
inline constexpr size_t kBlockDeclarations = 0;
inline constexpr size_t kBlockList = 1;
inline constexpr size_t kBlockFinally = 2;
inline constexpr size_t kBlockException = 3;
// A FETCH direction clause of ABSOLUTE or RELATIVE: [offset].
inline constexpr size_t kDirectionOffset = 0;

// --- Declarations (sub-code of kind 61) ---
inline constexpr uint8_t dcVariable = 1;   // [names, data type, cardinality|-, default|-]
inline constexpr uint8_t dcStatement = 2;  // [names]
inline constexpr uint8_t dcCursor = 3;     // name = cursor; [statement, sensitivity|-, return|-]
inline constexpr size_t kDeclaredNames = 0;  // variables and statements
inline constexpr size_t kVariableType = 1;
inline constexpr size_t kVariableCardinality = 2;
inline constexpr size_t kVariableDefault = 3;
inline constexpr size_t kCursorStatement = 0;
inline constexpr size_t kCursorSensitivity = 1;
inline constexpr size_t kCursorReturn = 2;

// Cursor sensitivity (sub-code of the sensitivity clause) and result cursor choice.
inline constexpr uint8_t ccSensitive = 1;
inline constexpr uint8_t ccInsensitive = 2;
inline constexpr uint8_t ccAsensitive = 3;
inline constexpr uint8_t ccWithReturn = 1;
inline constexpr uint8_t ccWithoutReturn = 2;

// FETCH directions (sub-code of the direction clause; ABSOLUTE and RELATIVE hold [offset]).
inline constexpr uint8_t fdNext = 1;
inline constexpr uint8_t fdPrior = 2;
inline constexpr uint8_t fdFirst = 3;
inline constexpr uint8_t fdLast = 4;
inline constexpr uint8_t fdAbsolute = 5;
inline constexpr uint8_t fdRelative = 6;

// --- Context flags: what a parse routine's caller permits ---
using TKDBParseFlags = uint32_t;
inline constexpr TKDBParseFlags cfNone = 0;
inline constexpr TKDBParseFlags cfQuery = 1u << 0;               // sub-queries, EXISTS, IN (query)
inline constexpr TKDBParseFlags cfInto = 1u << 1;                // SELECT ... INTO
inline constexpr TKDBParseFlags cfRange = 1u << 2;               // RANGE first TO last
inline constexpr TKDBParseFlags cfUserFunctions = 1u << 3;       // calls of user-defined functions
inline constexpr TKDBParseFlags cfWildcard = 1u << 4;            // "*" and name.* as an operand
inline constexpr TKDBParseFlags cfAggregates = 1u << 5;          // COUNT, SUM, ...
inline constexpr TKDBParseFlags cfExceptions = 1u << 6;          // RAISE;, ERRORCODE, ERRORMSG
inline constexpr TKDBParseFlags cfContains = 1u << 7;            // CONTAINS, DOES NOT CONTAIN
inline constexpr TKDBParseFlags cfRowValues = 1u << 8;           // "(" a, b ")"
inline constexpr TKDBParseFlags cfDynamicParams = 1u << 9;       // "?"
inline constexpr TKDBParseFlags cfTableQualifier = 1u << 10;     // t.column
inline constexpr TKDBParseFlags cfSchemaQualifier = 1u << 11;    // Information.Tables
inline constexpr TKDBParseFlags cfDatabaseQualifier = 1u << 12;  // db.table
inline constexpr TKDBParseFlags cfOutputParams = 1u << 13;       // OUT and INOUT parameters
inline constexpr TKDBParseFlags cfDeclarations = 1u << 14;       // DECLARE (start of BEGIN blocks)
inline constexpr TKDBParseFlags cfResultCursors = 1u << 15;      // DECLARE ... CURSOR WITH RETURN
inline constexpr TKDBParseFlags cfDatabaseOps = 1u << 16;        // USE
inline constexpr TKDBParseFlags cfReturn = 1u << 17;             // RETURN (function bodies)
inline constexpr TKDBParseFlags cfRetry = 1u << 18;              // RETRY (ERROR trigger bodies)
inline constexpr TKDBParseFlags cfRowVariables = 1u << 19;       // OLDROW / NEWROW (triggers)
inline constexpr TKDBParseFlags cfNamesAsText = 1u << 20;        // bodies before version 20400:
                                                                 // a bare name in FETCH/cursor
                                                                 // column lists is the name itself

// What a client statement may use: everything an expression of a statement can hold.
inline constexpr TKDBParseFlags cfStatementDefault =
    cfQuery | cfRange | cfUserFunctions | cfContains | cfRowValues | cfDynamicParams | cfTableQualifier |
    cfSchemaQualifier | cfDatabaseQualifier;

}  // namespace kdb
