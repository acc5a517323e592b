// Data type syntax, used by column definitions, CAST, routine parameters and variables:
//   BOOLEAN | BOOL; SMALLINT; INTEGER | INT; BIGINT; DECIMAL | NUMERIC [(precision [, scale])];
//   FLOAT [(a [, b])]; DOUBLE PRECISION; CHARACTER | CHAR [VARYING] [(length)]; CHARACTER LARGE
//   OBJECT; VARCHAR [(length)]; GUID; BYTE [VARYING] [(length)]; VARBYTE [(length)]; BINARY LARGE
//   OBJECT; BLOB; CLOB; DATE; TIME; TIMESTAMP; INTERVAL qualifier.
// Character types, GUID and CLOB take [COLLATE collation]. The precision of DECIMAL and the
// arguments of FLOAT are read and ignored (a decimal always has 19 digits); only the scale is kept.
#include <utility>

#include "sql/kdbparser.h"
#include "types/kdbtypes.h"

namespace kdb {

namespace {

constexpr std::string_view kLengthExpected = "numeric constant";

}  // namespace

TKDBExprTokenPtr TKDBExprParser::ParseDataType(bool length_required) {
  TKDBExprTokenPtr node = NewToken(nkDataType);
  bool collatable = false;
  // Reads "(" length ")": required, optional with a default, or absent.
  auto read_length = [&](bool required, int32_t default_length) {
    if (!lexer_.IsKind('(')) {
      if (required) lexer_.Expect('(');
      node->SetLength(default_length);
      return;
    }
    lexer_.NextToken();
    node->SetLength(ParseInt32Value(kLengthExpected));
    lexer_.Consume(')');
  };
  if (lexer_.IsWord("BOOLEAN") || lexer_.IsWord("BOOL")) {
    lexer_.NextToken();
    node->SetDataType(TypeBoolean);
  } else if (lexer_.IsWord("SMALLINT")) {
    lexer_.NextToken();
    node->SetDataType(TypeSmallInt);
  } else if (lexer_.IsWord("INTEGER") || lexer_.IsWord("INT")) {
    lexer_.NextToken();
    node->SetDataType(TypeInteger);
  } else if (lexer_.IsWord("BIGINT")) {
    lexer_.NextToken();
    node->SetDataType(TypeBigInt);
  } else if (lexer_.IsWord("DECIMAL") || lexer_.IsWord("NUMERIC")) {
    lexer_.NextToken();
    node->SetDataType(TypeDecimal);
    if (lexer_.Skip('(')) {
      ParseInt32Value(kLengthExpected);
      if (lexer_.Skip(',')) {
        // A decimal holds four places: a larger scale keeps all four.
        const int32_t scale = ParseInt32Value(kLengthExpected);
        node->SetScale(scale < 0 ? 0 : scale > kMaxDecimalScale ? kMaxDecimalScale : scale);
      }
      lexer_.Consume(')');
    }
  } else if (lexer_.IsWord("FLOAT")) {
    lexer_.NextToken();
    node->SetDataType(TypeFloat);
    if (lexer_.Skip('(')) {
      ParseInt32Value(kLengthExpected);
      if (lexer_.Skip(',')) ParseInt32Value(kLengthExpected);
      lexer_.Consume(')');
    }
  } else if (lexer_.IsWord("DOUBLE")) {
    lexer_.NextToken();
    lexer_.ConsumeWord("PRECISION");
    node->SetDataType(TypeFloat);
  } else if (lexer_.IsWord("CHARACTER") || lexer_.IsWord("CHAR")) {
    lexer_.NextToken();
    collatable = true;
    if (lexer_.SkipWord("LARGE")) {
      lexer_.ConsumeWord("OBJECT");
      node->SetDataType(TypeLob);
      node->SetSubtype(SubtypeClob);
    } else if (lexer_.SkipWord("VARYING")) {
      node->SetDataType(TypeCharacter);
      read_length(length_required, 0);
    } else {
      node->SetDataType(TypeCharacter);
      node->SetSubtype(SubtypeFixed);
      read_length(false, 1);
    }
  } else if (lexer_.IsWord("VARCHAR")) {
    lexer_.NextToken();
    collatable = true;
    node->SetDataType(TypeCharacter);
    read_length(length_required, 0);
  } else if (lexer_.IsWord("GUID")) {
    lexer_.NextToken();
    collatable = true;
    node->SetDataType(TypeCharacter);
    node->SetSubtype(SubtypeGuid);
    node->SetLength(kGuidTextLength);
  } else if (lexer_.IsWord("BYTE")) {
    lexer_.NextToken();
    node->SetDataType(TypeBinary);
    if (lexer_.SkipWord("VARYING")) {
      read_length(length_required, 0);
    } else {
      node->SetSubtype(SubtypeFixed);
      read_length(false, 1);
    }
  } else if (lexer_.IsWord("VARBYTE")) {
    lexer_.NextToken();
    node->SetDataType(TypeBinary);
    read_length(length_required, 0);
  } else if (lexer_.IsWord("BINARY")) {
    lexer_.NextToken();
    lexer_.ConsumeWord("LARGE");
    lexer_.ConsumeWord("OBJECT");
    node->SetDataType(TypeLob);
  } else if (lexer_.IsWord("BLOB")) {
    lexer_.NextToken();
    node->SetDataType(TypeLob);
  } else if (lexer_.IsWord("CLOB")) {
    lexer_.NextToken();
    collatable = true;
    node->SetDataType(TypeLob);
    node->SetSubtype(SubtypeClob);
  } else if (lexer_.IsWord("DATE")) {
    lexer_.NextToken();
    node->SetDataType(TypeDate);
  } else if (lexer_.IsWord("TIMESTAMP")) {
    lexer_.NextToken();
    node->SetDataType(TypeTimestamp);
  } else if (lexer_.IsWord("TIME")) {
    lexer_.NextToken();
    node->SetDataType(TypeTime);
  } else if (lexer_.IsWord("INTERVAL")) {
    lexer_.NextToken();
    int32_t data_type = 0;
    node->SetSubtype(ParseIntervalQualifier(&data_type));
    node->SetDataType(data_type);
  } else {
    RaiseExpected("data type");
  }
  if (collatable && lexer_.SkipWord("COLLATE")) node->SetCollationName(ParseName("collation name"));
  return node;
}

}  // namespace kdb
