/*
 * Decides which operand types each binary operator accepts and what type it yields, and whether a
 * value of one type may be assigned to a target of another. OperatorResult dispatches on the
 * operator to the add, subtract and scaling rules, or to the equality rules for comparisons; an
 * empty optional means the operator rejects the pair. For messages, OperatorAcceptsLeft and
 * AcceptedTypeNames probe every descriptor in AllTypes, a list built once on first use. Intervals
 * carry their fields as a bit set in the subtype, which the interval rules combine with bitwise
 * operations.
 */
#include "sql/kdbtypecompat.h"

#include <algorithm>
#include <array>
#include <vector>

#include "sql/kdbexprcodes.h"

namespace kdb {

namespace {

using TypeRef = const TKDBTypeDescriptor&;

bool IsDayTime(TypeRef t) { return t.DataType() == TypeDayTimeInterval; }
bool IsYearMonth(TypeRef t) { return t.DataType() == TypeYearMonthInterval; }
bool IsInterval(TypeRef t) { return IsIntervalType(t.DataType()); }
bool IsText(TypeRef t) { return IsTextType(t.DataType(), t.Subtype()); }
bool IsBinary(TypeRef t) { return IsBinaryType(t.DataType(), t.Subtype()); }
bool IsInteger(TypeRef t) { return IsIntegerType(t.DataType()); }
bool IsNumber(TypeRef t) { return IsNumberType(t.DataType()); }
bool IsSingleField(TypeRef t) { return IsSingleFieldInterval(t.DataType(), t.Subtype()); }
// True only for a day-time interval whose field set includes the day bit.
bool HasDayField(TypeRef t) { return IsDayTime(t) && (t.Subtype() & kIntervalDay) != 0; }
bool IsDate(TypeRef t) { return t.DataType() == TypeDate; }
bool IsTime(TypeRef t) { return t.DataType() == TypeTime; }
bool IsTimestamp(TypeRef t) { return t.DataType() == TypeTimestamp; }
bool IsLob(TypeRef t) { return t.DataType() == TypeLob; }

bool IsComparison(uint8_t op) {
  return op == opEqual || op == opNotEqual || op == opLess || op == opLessOrEqual || op == opGreater ||
         op == opGreaterOrEqual;
}

// The fields of both intervals, widened to a contiguous run (a day-time qualifier never skips a
// field: DAY with MINUTE gives DAY TO MINUTE).
TKDBTypeDescriptor UnionOfFields(TypeRef left, TypeRef right) {
  // Year-month fields are simply ORed together. Day-time fields are then widened to an unbroken
  // run.
  int32_t bits = left.Subtype() | right.Subtype();
  if (left.DataType() == TypeDayTimeInterval) {
    int32_t high = 0;
    int32_t low = 0;
    // Walks the field bits from the lowest (milliseconds) to the highest (day), recording the
    // lowest and highest bit present. Example: DAY with MINUTE sets low to the minute bit and high
    // to the day bit, and the refill below yields DAY, HOUR and MINUTE.
    for (int32_t bit = kIntervalMSecond; bit <= kIntervalDay; bit <<= 1) {
      if ((bits & bit) == 0) continue;
      if (low == 0) low = bit;
      high = bit;
    }
    bits = 0;
    // The bit != 0 test ends the loop at once when no field was set. Otherwise 0 << 1 stays 0 and
    // the loop would never finish.
    for (int32_t bit = low; bit != 0 && bit <= high; bit <<= 1) bits |= bit;
  }
  return SimpleTypeDescriptor(left.DataType(), bits);
}

// "+", "-" and "*" on numbers; "/" and MOD have their own rules.
TKDBTypeDescriptor NumericResult(uint8_t op, TypeRef left, TypeRef right) {
  const int32_t l = left.DataType();
  const int32_t r = right.DataType();
  // Division gives FLOAT whenever a side is FLOAT, and also for two integer types, so INTEGER /
  // INTEGER is FLOAT. Only a DECIMAL operand without FLOAT gives a DECIMAL, with the largest
  // scale.
  if (op == opDivide) {
    if (l == TypeFloat || r == TypeFloat) return SimpleTypeDescriptor(TypeFloat);
    if (l != TypeDecimal && r != TypeDecimal) return SimpleTypeDescriptor(TypeFloat);
    TKDBTypeDescriptor result = SimpleTypeDescriptor(TypeDecimal);
    result.SetScale(kMaxDecimalScale);
    return result;
  }
  // MOD reaches here only with integer types from ScaleResult. SMALLINT MOD SMALLINT gives
  // INTEGER.
  if (op == opMod) return SimpleTypeDescriptor(l == TypeBigInt || r == TypeBigInt ? TypeBigInt : TypeInteger);
  if (l == TypeFloat || r == TypeFloat) return SimpleTypeDescriptor(TypeFloat);
  if (l == TypeDecimal || r == TypeDecimal) {
    TKDBTypeDescriptor result = SimpleTypeDescriptor(TypeDecimal);
    // Multiplication adds the scales, capped at kMaxDecimalScale, while "+" and "-" keep the
    // larger one. For scales 2 and 3, "*" gives min(5, kMaxDecimalScale) and "+" gives 3.
    const int32_t scale = op == opMultiply ? std::min(left.Scale() + right.Scale(), kMaxDecimalScale)
                                           : std::max(left.Scale(), right.Scale());
    result.SetScale(scale);
    return result;
  }
  // Integer types widen to at least INTEGER: SMALLINT + SMALLINT gives INTEGER, and any BIGINT
  // side gives BIGINT.
  return SimpleTypeDescriptor(l == TypeBigInt || r == TypeBigInt ? TypeBigInt : TypeInteger);
}

// Concatenation of two texts or two byte strings: a LOB when either side is one, else Char (Byte)
// when both are fixed, else VarChar (VarByte); the length is the sum of the lengths when both are
// known. A text result keeps the left operand's collation (the right one's when the left has none).
TKDBTypeDescriptor ConcatResult(TypeRef left, TypeRef right) {
  // Text versus binary is decided from the left side alone; AddResult calls this only when both
  // sides are texts or both are byte strings.
  const bool text = IsText(left);
  if (IsLob(left) || IsLob(right)) {
    TKDBTypeDescriptor result = SimpleTypeDescriptor(TypeLob, text ? SubtypeClob : 0);
    if (text) result.SetCollation(left.Collation() != 0 ? left.Collation() : right.Collation());
    return result;
  }
  // Fixed only when both sides are fixed: CHAR(3) with VARCHAR(5) gives a varying result of length
  // 8.
  const bool fixed = left.Subtype() == SubtypeFixed && right.Subtype() == SubtypeFixed;
  TKDBTypeDescriptor result = SimpleTypeDescriptor(text ? TypeCharacter : TypeBinary, fixed ? SubtypeFixed : SubtypeVarying);
  // When either length is 0 the result's length is left unset.
  if (left.Length() > 0 && right.Length() > 0) result.SetLength(left.Length() + right.Length());
  if (text) result.SetCollation(left.Collation() != 0 ? left.Collation() : right.Collation());
  return result;
}

std::optional<TKDBTypeDescriptor> AddResult(TypeRef l, TypeRef r) {
  // Order matters: concatenation and number rules are tried before the moment and interval rules.
  if (IsText(l) && IsText(r)) return ConcatResult(l, r);
  if (IsBinary(l) && IsBinary(r)) return ConcatResult(l, r);
  if (IsNumber(l) && IsNumber(r)) return NumericResult(opAdd, l, r);
  if (IsInteger(l) && IsSingleField(r)) return r;
  if (IsDate(l) && IsYearMonth(r)) return SimpleTypeDescriptor(TypeDate);
  // Adding a day-only interval to a DATE keeps a DATE; any other day-time interval, such as HOUR,
  // turns it into a TIMESTAMP.
  if (IsDate(l) && IsDayTime(r)) return SimpleTypeDescriptor(r.Subtype() == kIntervalDay ? TypeDate : TypeTimestamp);
  if (IsTimestamp(l) && IsInterval(r)) return SimpleTypeDescriptor(TypeTimestamp);
  if (IsTime(l) && IsDayTime(r) && !HasDayField(r)) return SimpleTypeDescriptor(TypeTime);
  if (IsInterval(l)) {
    if (IsSingleField(l) && IsInteger(r)) return l;
    if (l.DataType() == r.DataType()) return UnionOfFields(l, r);
    if (IsDate(r) || IsTime(r) || IsTimestamp(r)) {
      if (IsYearMonth(l)) return SimpleTypeDescriptor(IsDate(r) ? TypeDate : TypeTimestamp);
      // The swapped call meets a moment on the left, which is never an interval. So it either
      // matches one of the moment-first rules or returns empty, and it never recurses again.
      return AddResult(r, l);  // a day-time interval plus a moment: as in the other order
    }
  }
  return std::nullopt;
}

std::optional<TKDBTypeDescriptor> SubtractResult(TypeRef l, TypeRef r) {
  if (IsNumber(l) && IsNumber(r)) return NumericResult(opSubtract, l, r);
  if (IsDate(l)) {
    // DATE minus DATE is a day-only interval.
    if (IsDate(r)) return SimpleTypeDescriptor(TypeDayTimeInterval, kIntervalDay);
    // A DATE takes away only a year-month interval or a day-only interval. Every other right side,
    // integers included, is rejected.
    if (IsYearMonth(r) || (IsDayTime(r) && r.Subtype() == kIntervalDay)) return SimpleTypeDescriptor(TypeDate);
    return std::nullopt;
  }
  if (IsTime(l)) {
    if (IsTime(r)) {
      // TIME minus TIME spans HOUR through milliseconds; TIMESTAMP minus DATE or TIMESTAMP (below)
      // adds the DAY field.
      return SimpleTypeDescriptor(TypeDayTimeInterval, kIntervalHour | kIntervalMinute | kIntervalSecond | kIntervalMSecond);
    }
    if (IsDayTime(r) && !HasDayField(r)) return SimpleTypeDescriptor(TypeTime);
    return std::nullopt;
  }
  if (IsTimestamp(l)) {
    if (IsDate(r) || IsTimestamp(r)) {
      return SimpleTypeDescriptor(TypeDayTimeInterval, kIntervalDay | kIntervalHour | kIntervalMinute | kIntervalSecond |
                                               kIntervalMSecond);
    }
    if (IsInterval(r)) return SimpleTypeDescriptor(TypeTimestamp);
    return std::nullopt;
  }
  if (IsInterval(l)) {
    if (IsSingleField(l) && IsInteger(r)) return l;
    if (l.DataType() == r.DataType()) return UnionOfFields(l, r);
  }
  return std::nullopt;
}

// "*", "/" and MOD: numbers with numbers (MOD: integer types only), an interval with an integer type,
// and for "*" also an integer type with an interval. Only single-field intervals take part.
std::optional<TKDBTypeDescriptor> ScaleResult(uint8_t op, TypeRef l, TypeRef r) {
  // MOD needs integer types on both sides, so DECIMAL MOD INTEGER gets no numeric result here.
  if (op == opMod) {
    if (IsInteger(l) && IsInteger(r)) return NumericResult(op, l, r);
  } else if (IsNumber(l) && IsNumber(r)) {
    return NumericResult(op, l, r);
  }
  // A single-field interval with an integer type keeps the interval's type for "*", "/" and MOD
  // alike.
  if (IsSingleField(l) && IsInteger(r)) return l;
  // Only "*" also takes the integer on the left; 2 / INTERVAL stays rejected.
  if (op == opMultiply && IsInteger(l) && IsSingleField(r)) return r;
  return std::nullopt;
}

// "=" and "<>" (ordering comparisons add the Boolean exclusion).
bool EqualityAccepts(TypeRef l, TypeRef r) {
  // The first branch that matches the left type decides the answer.
  if (IsText(l)) return IsText(r);
  if (IsBinary(l)) return IsBinary(r);
  if (l.DataType() == TypeBoolean) return r.DataType() == TypeBoolean || IsInteger(r);
  // An integer type compares with BOOLEAN, any number and any interval, with no check of the
  // interval's fields.
  if (IsInteger(l)) return r.DataType() == TypeBoolean || IsNumber(r) || IsInterval(r);
  if (IsNumber(l)) return IsNumber(r);
  if (IsDate(l) || IsTimestamp(l)) return IsDate(r) || IsTimestamp(r);
  if (IsTime(l)) return IsTime(r);
  if (IsYearMonth(l)) return IsInteger(r) || IsYearMonth(r);
  if (IsDayTime(l)) {
    if (IsSingleField(l) && IsInteger(r)) return true;
    // A multi-field day-time interval equals only a day-time interval with exactly the same field
    // set.
    return IsDayTime(r) && r.Subtype() == l.Subtype();
  }
  return false;
}

// Every type a message may name, in the order messages list them.
const std::vector<TKDBTypeDescriptor>& AllTypes() {
  // A function-local static, built once by the lambda on first call and reused afterwards.
  static const std::vector<TKDBTypeDescriptor> types = [] {
    std::vector<TKDBTypeDescriptor> list;
    for (int32_t subtype : {SubtypeVarying, SubtypeFixed, SubtypeGuid}) list.push_back(SimpleTypeDescriptor(TypeCharacter, subtype));
    for (int32_t subtype : {SubtypeVarying, SubtypeFixed, SubtypeGuid}) list.push_back(SimpleTypeDescriptor(TypeBinary, subtype));
    list.push_back(SimpleTypeDescriptor(TypeLob, 0));
    list.push_back(SimpleTypeDescriptor(TypeLob, SubtypeClob));
    // Adds a plain descriptor for every data type code from TypeBoolean through TypeTimestamp.
    for (int32_t code = TypeBoolean; code <= TypeTimestamp; ++code) list.push_back(SimpleTypeDescriptor(code));
    // Each listed subtype value adds one interval type. These lists fix which interval field sets
    // a message can name.
    for (int32_t subtype : {2, 4, 6}) list.push_back(SimpleTypeDescriptor(TypeYearMonthInterval, subtype));
    for (int32_t subtype : {8, 16, 24, 32, 48, 56, 64, 96, 112, 120, 128, 192, 224, 240, 248}) {
      list.push_back(SimpleTypeDescriptor(TypeDayTimeInterval, subtype));
    }
    return list;
  }();
  return types;
}

}  // namespace

// Only the data type and subtype are set; length, scale and collation keep the descriptor's
// defaults.
TKDBTypeDescriptor SimpleTypeDescriptor(int32_t data_type, int32_t subtype) {
  TKDBTypeDescriptor type;
  type.SetDataType(data_type);
  type.SetSubtype(subtype);
  return type;
}

std::optional<TKDBTypeDescriptor> OperatorResult(uint8_t op, const TKDBTypeDescriptor& left,
                                                 const TKDBTypeDescriptor& right) {
  switch (op) {
    case opAdd:
      return AddResult(left, right);
    case opSubtract:
      return SubtractResult(left, right);
    case opMultiply:
    case opDivide:
    case opMod:
      return ScaleResult(op, left, right);
    case opAnd:
    case opOr:
      // AND and OR accept only two BOOLEAN operands.
      if (left.DataType() == TypeBoolean && right.DataType() == TypeBoolean) return SimpleTypeDescriptor(TypeBoolean);
      return std::nullopt;
    case opEqual:
    case opNotEqual:
      if (EqualityAccepts(left, right)) return SimpleTypeDescriptor(TypeBoolean);
      return std::nullopt;
    default:
      // The default branch handles the ordering comparisons; any other operator code is rejected.
      if (!IsComparison(op)) return std::nullopt;
      // Ordering excludes BOOLEAN on either side, although "=" accepts BOOLEAN with an integer
      // type.
      if (left.DataType() == TypeBoolean || right.DataType() == TypeBoolean) return std::nullopt;
      if (EqualityAccepts(left, right)) return SimpleTypeDescriptor(TypeBoolean);
      return std::nullopt;
  }
}

bool OperatorAcceptsRight(uint8_t op, const TKDBTypeDescriptor& left, const TKDBTypeDescriptor& right) {
  return OperatorResult(op, left, right).has_value();
}

// True when at least one type in AllTypes makes a valid right operand. Used to tell a wrong left
// operand from a wrong right one.
bool OperatorAcceptsLeft(uint8_t op, const TKDBTypeDescriptor& left) {
  for (const TKDBTypeDescriptor& right : AllTypes()) {
    if (OperatorAcceptsRight(op, left, right)) return true;
  }
  return false;
}

bool AssignmentAccepts(const TKDBTypeDescriptor& target, const TKDBTypeDescriptor& source) {
  // An unknown type on either side is accepted without further checks.
  if (source.DataType() == TypeUnknown || target.DataType() == TypeUnknown) return true;
  if (IsText(target)) return IsText(source);
  if (IsBinary(target)) return IsBinary(source);
  if (target.DataType() == TypeBoolean) return source.DataType() == TypeBoolean || IsInteger(source);
  // An integer target takes any number and any single-field interval.
  if (IsInteger(target)) return IsNumber(source) || IsSingleField(source);
  if (IsNumber(target)) return IsNumber(source);
  if (IsDate(target)) return IsDate(source);
  if (IsTime(target)) return IsTime(source);
  if (IsTimestamp(target)) return IsDate(source) || IsTimestamp(source);
  if (IsYearMonth(target)) {
    // A YEAR TO MONTH target takes any year-month interval. A single-field year-month target takes
    // an integer type or an interval with exactly its own field.
    if (target.Subtype() == (kIntervalYear | kIntervalMonth)) return IsYearMonth(source);
    return IsInteger(source) || (IsYearMonth(source) && source.Subtype() == target.Subtype());
  }
  if (IsDayTime(target)) {
    if (IsSingleField(target)) {
      return IsInteger(source) || (IsDayTime(source) && source.Subtype() == target.Subtype());
    }
    // A multi-field day-time target takes a source whose fields are a subset of its own. Example:
    // target DAY and HOUR with source HOUR gives HOUR & ~(DAY | HOUR) = 0, so it is accepted.
    return IsDayTime(source) && (source.Subtype() & ~target.Subtype()) == 0;
  }
  return false;
}

// Names follow the AllTypes order. A name is added only the first time it appears, since several
// descriptors may share one. The result is an empty string when nothing is accepted.
std::string AcceptedTypeNames(const std::function<bool(const TKDBTypeDescriptor&)>& accepts) {
  std::vector<std::string> names;
  for (const TKDBTypeDescriptor& type : AllTypes()) {
    if (!accepts(type)) continue;
    std::string name = type.Name();
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
  }
  std::string text;
  for (const std::string& name : names) {
    if (!text.empty()) text += ", ";
    text += name;
  }
  return text;
}

}  // namespace kdb
