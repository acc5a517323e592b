// Number functions of the expression evaluator. Results that are not finite numbers (SQRT of a
// negative number, LN of 0, an overflowing EXP) raise code 1011 for the result type rather than
// storing NaN or an infinity.
#include <cmath>
#include <numbers>

#include "sql/kdbevalfuncs.h"
#include "sql/kdbevaluator.h"

namespace kdb {

namespace {

// Function codes that FnMath and FnRound compare against node.Code(); any code that reaches
// FloatFunction without matching one of these cases is computed as TAN.
constexpr int32_t kAbs = 18, kAcos = 19, kAsin = 20, kAtan = 21, kCeil = 29, kCos = 34, kCot = 35;
constexpr int32_t kDegrees = 45, kExp = 50, kFloor = 62, kLn = 72, kLog10 = 73, kRadians = 84;
constexpr int32_t kSign = 94, kSin = 95, kSqrt = 96, kTruncate = 107;

// Computes in double. LN and LOG10 of zero or a negative number return NaN on purpose, so that
// StoreFloat raises the out-of-range error instead of storing a value. ACOS or ASIN outside [-1,
// 1] and SQRT of a negative number get NaN from the library. COT at 0 divides by sin 0 and yields
// an infinity.
double FloatFunction(int32_t code, double x) {
  switch (code) {
    case kAcos:
      return std::acos(x);
    case kAsin:
      return std::asin(x);
    case kAtan:
      return std::atan(x);
    case kCos:
      return std::cos(x);
    case kCot:
      return std::cos(x) / std::sin(x);
    case kDegrees:
      return x * 180.0 / std::numbers::pi;
    case kExp:
      return std::exp(x);
    case kLn:
      return x > 0 ? std::log(x) : std::nan("");
    case kLog10:
      return x > 0 ? std::log10(x) : std::nan("");
    case kRadians:
      return x * std::numbers::pi / 180.0;
    case kSin:
      return std::sin(x);
    case kSqrt:
      return std::sqrt(x);
    default:  // TAN
      return std::tan(x);
  }
}

// ABS, CEIL, FLOOR and SIGN keep integers and decimals exact.
void ExactFunction(int32_t code, const TKDBValue& x, TKDBValue& result) {
  // Integer operands stay integral: CEIL and FLOOR fall to the last branch and store the value
  // unchanged, since an integer has no fraction.
  const int32_t type = x.DataType();
  if (IsIntegerType(type)) {
    const TKDBWideInt v = x.AsBigInt();
    if (code == kAbs) {
      StoreIntegral(result, v < 0 ? -v : v);
    } else if (code == kSign) {
      // (v > 0) - (v < 0) gives -1, 0 or 1 without branches; for v = -7 it is 0 - 1 = -1.
      StoreIntegral(result, (v > 0) - (v < 0));
    } else {
      StoreIntegral(result, v);
    }
    return;
  }
  if (type == TypeDecimal) {
    const TKDBWideInt v = x.GetDecimal();
    switch (code) {
      case kAbs:
        StoreDecimal(result, v < 0 ? -v : v);
        return;
      case kSign:
        StoreIntegral(result, (v > 0) - (v < 0));
        return;
      default: {
        // C++ division truncates toward zero, so the remainder's sign decides the correction. With
        // a factor of 10000, -2.5 is -25000: whole -2, rest -5000, so FLOOR gives -3. For 2.5,
        // CEIL gets whole 2, rest 5000 and gives 3.
        TKDBWideInt whole = v / kDecimalFactor;
        const TKDBWideInt rest = v % kDecimalFactor;
        if (code == kCeil && rest > 0) ++whole;
        if (code == kFloor && rest < 0) --whole;
        StoreDecimal(result, whole * kDecimalFactor);
        return;
      }
    }
  }
  // Float and every other non-integer, non-decimal type is read as a double; the default case is
  // FLOOR.
  const double v = x.AsFloat();
  switch (code) {
    case kAbs:
      StoreFloat(result, std::fabs(v));
      return;
    case kSign:
      StoreIntegral(result, (v > 0) - (v < 0));
      return;
    case kCeil:
      StoreFloat(result, std::ceil(v));
      return;
    default:
      StoreFloat(result, std::floor(v));
      return;
  }
}

}  // namespace

double RoundFloatTo(double value, int64_t places, bool truncate) {
  // 10 to the power of more than 308 overflows and to less than -308 underflows. So huge positive
  // places leave the value as it is, and huge negative places round everything to 0.
  if (places > 308 || places < -308) return places > 0 ? value : 0.0;
  const double factor = std::pow(10.0, static_cast<double>(places));
  const double scaled = value * factor;
  // When value * factor overflows, the value is returned as it was rather than an infinity.
  if (!std::isfinite(scaled)) return value;
  // Example: 1.25 with places 1 scales to 12.5, which rounds to 13 and gives 1.3, or truncates to
  // 12 and gives 1.2. 1234 with places -2 scales to 12.34, which gives 12 and then 1200.
  const double rounded = truncate ? std::trunc(scaled) : std::round(scaled);
  return rounded / factor;
}

TKDBWideInt RoundDecimalTo(int64_t scaled, int64_t places, bool truncate) {
  // The scaled integer already holds kMaxDecimalScale places, so asking for as many or more
  // changes nothing.
  if (places >= kMaxDecimalScale) return scaled;
  // A unit of more than 19 decimal digits exceeds every scaled value, so rounding to it gives 0.
  if (kMaxDecimalScale - places > 19) return 0;
  TKDBWideInt unit = 1;
  for (int64_t i = places; i < kMaxDecimalScale; ++i) unit *= 10;
  TKDBWideInt whole = scaled / unit;
  const TKDBWideInt rest = scaled % unit;
  // Halves go away from zero. With scale 4 and places 2, unit = 100. For 12355, whole 123 and rest
  // 55 make 110 >= 100, giving 12400. For -12355 it gives -12400. For 12345, rest 45 doubles to 90
  // < 100 and stays 12300.
  if (!truncate && (rest < 0 ? -rest : rest) * 2 >= unit) whole += rest < 0 ? -1 : 1;
  return whole * unit;
}

void TKDBExprEvaluator::FnMath(TKDBExprToken& node) {
  const TKDBValue* x = Arg(node, 0);
  // A NULL argument is handled by NullResult, which ends the call before any function runs.
  if (NullResult(node, x)) return;
  const int32_t code = node.Code();
  if (code == kAbs || code == kCeil || code == kFloor || code == kSign) {
    ExactFunction(code, *x, *node.Value());
    return;
  }
  // Every non-exact function goes through double; StoreFloat converts the double to the node's
  // result type and rejects NaN and infinities.
  StoreFloat(*node.Value(), FloatFunction(code, x->AsFloat()));
}

void TKDBExprEvaluator::FnAtan2(TKDBExprToken& node) {
  const TKDBValue* y = Arg(node, 0);
  const TKDBValue* x = Arg(node, 1);
  if (NullResult(node, y, x)) return;
  // The argument order is y, then x, as std::atan2 takes them.
  StoreFloat(*node.Value(), std::atan2(y->AsFloat(), x->AsFloat()));
}

void TKDBExprEvaluator::FnPower(TKDBExprToken& node) {
  const TKDBValue* x = Arg(node, 0);
  const TKDBValue* y = Arg(node, 1);
  if (NullResult(node, x, y)) return;
  StoreFloat(*node.Value(), std::pow(x->AsFloat(), y->AsFloat()));
}

void TKDBExprEvaluator::FnPi(TKDBExprToken& node) { StoreFloat(*node.Value(), std::numbers::pi); }

// ROUND and TRUNCATE share this handler, and the code picks the mode. A missing second argument
// means 0 places.
void TKDBExprEvaluator::FnRound(TKDBExprToken& node) {
  const TKDBValue* x = Arg(node, 0);
  const TKDBValue* places = Arg(node, 1);
  if (NullResult(node, x, places)) return;
  const bool truncate = node.Code() == kTruncate;
  const int64_t n = places != nullptr ? places->AsBigInt() : 0;
  switch (x->DataType()) {
    case TypeFloat:
      StoreFloat(*node.Value(), RoundFloatTo(x->GetFloat(), n, truncate));
      return;
    case TypeDecimal:
      StoreDecimal(*node.Value(), RoundDecimalTo(x->GetDecimal(), n, truncate));
      return;
    default:
      // Integer types are stored unchanged, even for negative places.
      StoreIntegral(*node.Value(), x->AsBigInt());
      return;
  }
}

void TKDBExprEvaluator::FnRand(TKDBExprToken& node) {
  const TKDBValue* range = Arg(node, 0);
  if (NullResult(node, range)) return;
  // random_ is evaluator state, so consecutive RAND calls continue one sequence.
  const double unit = std::generate_canonical<double, 53>(random_);
  if (range == nullptr) {
    // A canonical draw that comes out as exactly 1.0 is mapped to 0.0, keeping the result in [0,
    // 1).
    StoreFloat(*node.Value(), unit < 1.0 ? unit : 0.0);
    return;
  }
  const int64_t n = range->AsBigInt();
  // floor(unit * n) lies in 0..n-1; for n = 6 and unit 0.5 it is 3. A range of zero or below
  // always gives 0.
  const double whole = n <= 0 ? 0.0 : std::floor(unit * static_cast<double>(n));
  // Rounding of unit * n can reach n itself, so that case is clamped to n - 1.
  StoreFloat(*node.Value(), whole >= static_cast<double>(n) && n > 0 ? static_cast<double>(n - 1) : whole);
}

}  // namespace kdb
