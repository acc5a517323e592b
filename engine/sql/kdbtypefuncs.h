// Codes of the built-in functions (the sub-code of a function node, kind 18), the layout of their
// arguments, and what validation knows of each: how many arguments it takes and which type families
// they must have.
//
// The codes are those of the function keyword table (sql/kdbtokens.h); EXTRACT and TRIM never
// reach a tree under their own codes: the parser replaces them with the code of the part (52..61) or
// of the trimmed side (104..106).
#pragma once

#include <cstddef>
#include <cstdint>

namespace kdb {

inline constexpr uint8_t fcAborted = 17;
inline constexpr uint8_t fcAbs = 18;
inline constexpr uint8_t fcAcos = 19;
inline constexpr uint8_t fcAsin = 20;
inline constexpr uint8_t fcAtan = 21;
inline constexpr uint8_t fcAtan2 = 22;
inline constexpr uint8_t fcAvg = 23;
inline constexpr uint8_t fcBof = 24;
inline constexpr uint8_t fcCardinality = 25;
inline constexpr uint8_t fcCast = 28;
inline constexpr uint8_t fcCeil = 29;
inline constexpr uint8_t fcCoalesce = 30;
inline constexpr uint8_t fcColumnCount = 31;
inline constexpr uint8_t fcColumnName = 32;
inline constexpr uint8_t fcConcat = 33;
inline constexpr uint8_t fcCos = 34;
inline constexpr uint8_t fcCot = 35;
inline constexpr uint8_t fcCount = 36;
inline constexpr uint8_t fcCurrentComputer = 37;
inline constexpr uint8_t fcCurrentDatabase = 38;
inline constexpr uint8_t fcCurrentDate = 39;
inline constexpr uint8_t fcCurrentGuid = 40;
inline constexpr uint8_t fcCurrentTime = 41;
inline constexpr uint8_t fcCurrentTimestamp = 42;
inline constexpr uint8_t fcCurrentUser = 43;
inline constexpr uint8_t fcCurrentVersion = 44;
inline constexpr uint8_t fcDegrees = 45;
inline constexpr uint8_t fcEof = 46;
inline constexpr uint8_t fcErrorCode = 47;
inline constexpr uint8_t fcErrorMsg = 48;
inline constexpr uint8_t fcExists = 49;
inline constexpr uint8_t fcExp = 50;
inline constexpr uint8_t fcExtract = 51;
inline constexpr uint8_t fcExtractYear = 52;  // 52..61: YEAR, MONTH, WEEK, DAY, DAYOFWEEK,
inline constexpr uint8_t fcExtractMSecond = 61;  // DAYOFYEAR, HOUR, MINUTE, SECOND, MSECOND
inline constexpr uint8_t fcFloor = 62;
inline constexpr uint8_t fcCase = 63;
inline constexpr uint8_t fcIfNull = 64;
inline constexpr uint8_t fcIf = 65;
inline constexpr uint8_t fcInTransaction = 66;
inline constexpr uint8_t fcLastIdentity = 67;
inline constexpr uint8_t fcLeft = 68;
inline constexpr uint8_t fcLength = 69;
inline constexpr uint8_t fcList = 70;
inline constexpr uint8_t fcLoadingUpdates = 71;
inline constexpr uint8_t fcLn = 72;
inline constexpr uint8_t fcLog10 = 73;
inline constexpr uint8_t fcLower = 74;
inline constexpr uint8_t fcMax = 75;
inline constexpr uint8_t fcMin = 76;
inline constexpr uint8_t fcNullIf = 77;
inline constexpr uint8_t fcOccurs = 78;
inline constexpr uint8_t fcOperation = 79;
inline constexpr uint8_t fcPi = 80;
inline constexpr uint8_t fcPosition = 81;
inline constexpr uint8_t fcPower = 82;
inline constexpr uint8_t fcQuotedStr = 83;
inline constexpr uint8_t fcRadians = 84;
inline constexpr uint8_t fcRand = 85;
inline constexpr uint8_t fcRepeat = 86;
inline constexpr uint8_t fcReplace = 87;
inline constexpr uint8_t fcRight = 88;
inline constexpr uint8_t fcRound = 89;
inline constexpr uint8_t fcRowCount = 90;
inline constexpr uint8_t fcRowsAffected = 91;
inline constexpr uint8_t fcRunSum = 92;
inline constexpr uint8_t fcSensitive = 93;
inline constexpr uint8_t fcSign = 94;
inline constexpr uint8_t fcSin = 95;
inline constexpr uint8_t fcSqrt = 96;
inline constexpr uint8_t fcStdDev = 97;
inline constexpr uint8_t fcStmtResult = 98;
inline constexpr uint8_t fcSubstring = 99;
inline constexpr uint8_t fcSum = 100;
inline constexpr uint8_t fcSumSquares = 101;
inline constexpr uint8_t fcTan = 102;
inline constexpr uint8_t fcTrim = 103;
inline constexpr uint8_t fcAllTrim = 104;
inline constexpr uint8_t fcLTrim = 105;
inline constexpr uint8_t fcRTrim = 106;
inline constexpr uint8_t fcTruncate = 107;
inline constexpr uint8_t fcUpper = 109;

// --- Argument layouts: the children of a function node in order ("-" marks an optional argument
// that is an empty entry when not written) ---
//   f(x)                          [x]               ATAN2(y, x), NULLIF(a, b), POWER(x TO y)  [a, b]
//   ROUND/TRUNC(x [TO n])         [x, n-]           RAND([RANGE n])                          [n-]
//   SUBSTRING(s FROM a [FOR n])   [s, a, n-]        LEFT/RIGHT/REPEAT(s FOR n)                [s, n]
//   POSITION/OCCURS(sub IN s)     [sub, s]          REPLACE(old WITH new IN s)                [old, new, s]
//   CONCAT(a WITH b)              [a, b]            QUOTEDSTR(s [USING c])                    [s, c-]
//   TRIM/ALLTRIM/LTRIM/RTRIM      [s, c-] with the code of the trimmed side (104 both, 105, 106)
//   IF/IFNULL(x THEN a ELSE b)    [x, a, b]         COALESCE(a, b, ...)                       [a, b, ...]
//   CASE                          [operand-, else-, when, then, when, then, ...]
//   CAST(x AS type options)       [x, type, date format-, time format-, am-, pm-, decimal char-,
//                                  true literal-, false literal-]
//   EXTRACT(part FROM x)          [x] with the code of the part (52..61)
//   aggregates f([DISTINCT] x)    [x, quantifier-]; COUNT(*) has the wildcard as x;
//   LIST([DISTINCT] x [USING s])  [x, quantifier-, s-]
//   cursor and statement state    [cursor or statement name] (COLUMNNAME adds [n])
//   CURRENT_DATE/TIME/TIMESTAMP   []; text "UTC" when written with (UTC)
// Arguments without a role of their own are read by place.
inline constexpr size_t kFirstArg = 0;
inline constexpr size_t kSecondArg = 1;
inline constexpr size_t kThirdArg = 2;
// IF and IFNULL: the tested value, the THEN and the ELSE result.
inline constexpr size_t kIfTest = 0;
inline constexpr size_t kIfThen = 1;
inline constexpr size_t kIfElse = 2;
// CASE shares its places with the CASE statement (kCaseOperand, kCaseElse, kCaseFirstWhen in
// sql/kdbexprcodes.h).
// CAST and its format options, each at a fixed place.
inline constexpr size_t kCastValue = 0;
inline constexpr size_t kCastType = 1;
inline constexpr size_t kCastDateFormat = 2;
inline constexpr size_t kCastTimeFormat = 3;
inline constexpr size_t kCastAmLiteral = 4;
inline constexpr size_t kCastPmLiteral = 5;
inline constexpr size_t kCastDecimalChar = 6;
inline constexpr size_t kCastTrueLiteral = 7;
inline constexpr size_t kCastFalseLiteral = 8;
// Aggregates and LIST; TRIM's character.
inline constexpr size_t kAggregateArgument = 0;
inline constexpr size_t kAggregateQuantifier = 1;
inline constexpr size_t kListSeparator = 2;
inline constexpr size_t kTrimCharacter = 1;

// True for COUNT, SUM, AVG, MIN, MAX, LIST, STDDEV, RUNSUM and the internal sum of squares.
bool IsAggregateCode(uint8_t code);

}  // namespace kdb
