// Specialised handlers of the expression evaluator, chosen when a tree is bound.
//
// The general handlers look at the operand types on every evaluation (a switch per operand, virtual
// reads). When binding already knows the types, a node gets a handler written for them instead:
// integer arithmetic, comparisons of integers, floats and texts, AND and OR, and LIKE with a
// constant pattern, whose shape (exact text, prefix, suffix, contained text) is found once.
//
// Operands that are result values (TKDBResultValue, a final class) are read without a virtual call;
// the data word records which operands are. Every specialised handler gives the same results,
// NULLs and errors as the general handler it replaces.
#include <string_view>

#include "sql/kdbevalfuncs.h"
#include "sql/kdbevaluator.h"
#include "sql/kdbevalvalue.h"
#include "types/kdbcollation.h"

namespace kdb {

namespace {

// Data word: bit 0 and 1 mark the first and second operand as result values, bit 2 the node's own
// value; bits 8 and up hold a LIKE pattern's shape.
constexpr uint64_t kLeftPlain = 1, kRightPlain = 2, kResultPlain = 4;
constexpr int kShapeShift = 8;

enum TLikeShape : uint64_t { lsExact = 1, lsPrefix, lsSuffix, lsContains, lsAnything };

bool IsPlain(const TKDBValue* value) { return dynamic_cast<const TKDBResultValue*>(value) != nullptr; }

// Reads that skip the virtual call for a result value.
inline bool NullOf(const TKDBValue& value, bool plain) {
  return plain ? static_cast<const TKDBResultValue&>(value).GetIsNull() : value.GetIsNull();
}
inline bool BooleanOf(const TKDBValue& value, bool plain) {
  return plain ? static_cast<const TKDBResultValue&>(value).GetBoolean() : value.GetBoolean();
}
inline int64_t IntegralOf(const TKDBValue& value, bool plain) {
  if (plain) {
    const auto& result = static_cast<const TKDBResultValue&>(value);
    switch (value.DataType()) {
      case TypeSmallInt:
        return result.GetSmallInt();
      case TypeInteger:
        return result.GetInteger();
      default:
        return result.GetBigInt();
    }
  }
  switch (value.DataType()) {
    case TypeSmallInt:
      return value.GetSmallInt();
    case TypeInteger:
      return value.GetInteger();
    default:
      return value.GetBigInt();
  }
}
inline double FloatOf(const TKDBValue& value, bool plain) {
  return plain ? static_cast<const TKDBResultValue&>(value).GetFloat() : value.GetFloat();
}
inline std::string_view TextOf(const TKDBValue& value, bool plain) {
  return plain ? static_cast<const TKDBResultValue&>(value).GetStringBuffer() : value.GetStringBuffer();
}
inline void StoreBoolean(TKDBValue& result, bool plain, bool value) {
  if (plain) {
    static_cast<TKDBResultValue&>(result).SetBoolean(value);
  } else {
    result.SetBoolean(value);
  }
}
inline void StoreNull(TKDBValue& result, bool plain) {
  if (plain) {
    static_cast<TKDBResultValue&>(result).SetIsNull(true);
  } else {
    result.SetIsNull(true);
  }
}

enum TCompareKind { ckIntegral, ckFloat, ckText };

// The shape of a LIKE pattern without escape under the exact collation; 0 when it needs the general
// matcher ("_", or "%" inside the text).
uint64_t LikeShape(std::string_view pattern) {
  size_t first = 0;
  while (first < pattern.size() && pattern[first] == '%') ++first;
  if (first == pattern.size()) return pattern.empty() ? lsExact : lsAnything;
  size_t last = pattern.size();
  while (pattern[last - 1] == '%') --last;
  const std::string_view text = pattern.substr(first, last - first);
  if (text.find_first_of("%_") != std::string_view::npos) return 0;
  const bool leading = first > 0;
  const bool trailing = last < pattern.size();
  if (leading && trailing) return lsContains;
  if (leading) return lsSuffix;
  if (trailing) return lsPrefix;
  return lsExact;
}

}  // namespace

struct TKDBBoundHandlers {
  using E = TKDBExprEvaluator;

  // Evaluates a present operand (constants hold their value already) and returns its value.
  static const TKDBValue& Operand(E& evaluator, TKDBExprToken& child) {
    if (child.Kind() != nkConstant) evaluator.Evaluate(child);
    return *child.Value();
  }

  static void Reference(E& evaluator, TKDBExprToken& node) { evaluator.EvaluateReference(node); }

  // --- Integer arithmetic: integral operands and result ---
  template <uint8_t kCode>
  static void IntegerArithmetic(E& evaluator, TKDBExprToken& node) {
    const uint64_t data = node.HandlerData();
    const TKDBValue& left = Operand(evaluator, *node.Child(kLeftOperand));
    const TKDBValue& right = Operand(evaluator, *node.Child(kRightOperand));
    TKDBValue& result = *node.Value();
    const bool left_null = NullOf(left, data & kLeftPlain);
    const bool right_null = NullOf(right, data & kRightPlain);
    if ((left_null || right_null) && evaluator.standard_null_behavior_) {
      StoreNull(result, data & kResultPlain);
      return;
    }
    // Without standard NULL behaviour a NULL operand counts as 0.
    const int64_t a = left_null ? 0 : IntegralOf(left, data & kLeftPlain);
    const int64_t b = right_null ? 0 : IntegralOf(right, data & kRightPlain);
    if constexpr (kCode == opAdd) {
      StoreIntegral(result, TKDBWideInt{a} + b);
    } else if constexpr (kCode == opSubtract) {
      StoreIntegral(result, TKDBWideInt{a} - b);
    } else if constexpr (kCode == opMultiply) {
      StoreIntegral(result, TKDBWideInt{a} * b);
    } else {
      if (b == 0) {
        StoreNull(result, data & kResultPlain);
        return;
      }
      StoreIntegral(result, b == -1 ? 0 : a % b);  // x % -1 would trap for the smallest BigInt
    }
  }

  // --- Comparisons of two integral, two Float or two Character operands ---
  template <TCompareKind kKind>
  static void Compare(E& evaluator, TKDBExprToken& node) {
    const uint64_t data = node.HandlerData();
    const TKDBValue& left = Operand(evaluator, *node.Child(kLeftOperand));
    const TKDBValue& right = Operand(evaluator, *node.Child(kRightOperand));
    const bool left_null = NullOf(left, data & kLeftPlain);
    const bool right_null = NullOf(right, data & kRightPlain);
    int order = 0;
    if (left_null || right_null) {
      if (evaluator.standard_null_behavior_) {
        StoreNull(*node.Value(), data & kResultPlain);
        return;
      }
      order = NullOrder(left_null, right_null);
    } else if constexpr (kKind == ckIntegral) {
      order = ThreeWay(IntegralOf(left, data & kLeftPlain), IntegralOf(right, data & kRightPlain));
    } else if constexpr (kKind == ckFloat) {
      order = ThreeWay(FloatOf(left, data & kLeftPlain), FloatOf(right, data & kRightPlain));
    } else {
      order = CompareCollated(TextOf(left, data & kLeftPlain), TextOf(right, data & kRightPlain), left.Collation(),
                              false);
    }
    StoreBoolean(*node.Value(), data & kResultPlain, HoldsOrder(node.Code(), order));
  }

  // --- AND / OR with three-valued logic (or NULL as FALSE without standard NULL behaviour) ---
  template <bool kAnd>
  static void Logic(E& evaluator, TKDBExprToken& node) {
    const uint64_t data = node.HandlerData();
    TKDBValue& result = *node.Value();
    const TKDBValue& left = Operand(evaluator, *node.Child(kLeftOperand));
    const bool left_null = NullOf(left, data & kLeftPlain);
    const bool left_true = BooleanOf(left, data & kLeftPlain);
    if (!evaluator.standard_null_behavior_) {
      // A NULL operand reads as its empty value, FALSE; AND with a NULL left gives the right's truth.
      if (kAnd && !left_null && !left_true) {
        StoreBoolean(result, data & kResultPlain, false);
        return;
      }
      if (!kAnd && left_true) {
        StoreBoolean(result, data & kResultPlain, true);
        return;
      }
      const TKDBValue& right = Operand(evaluator, *node.Child(kRightOperand));
      StoreBoolean(result, data & kResultPlain, BooleanOf(right, data & kRightPlain));
      return;
    }
    if (!left_null && left_true != kAnd) {
      StoreBoolean(result, data & kResultPlain, left_true);  // FALSE decides AND, TRUE decides OR
      return;
    }
    const TKDBValue& right = Operand(evaluator, *node.Child(kRightOperand));
    const bool right_null = NullOf(right, data & kRightPlain);
    const bool right_true = BooleanOf(right, data & kRightPlain);
    if (!right_null && right_true != kAnd) {
      StoreBoolean(result, data & kResultPlain, right_true);
    } else if (left_null || right_null) {
      StoreNull(result, data & kResultPlain);
    } else {
      StoreBoolean(result, data & kResultPlain, kAnd);
    }
  }

  // --- LIKE with a constant pattern and no escape, under the exact collation ---
  static void LikeConstant(E& evaluator, TKDBExprToken& node) {
    const uint64_t data = node.HandlerData();
    const TKDBValue& subject = Operand(evaluator, *node.Child(kPredicateSubject));
    TKDBValue& result = *node.Value();
    const bool subject_null = NullOf(subject, data & kLeftPlain);
    if (subject_null && evaluator.standard_null_behavior_) {
      StoreNull(result, data & kResultPlain);
      return;
    }
    const std::string_view text = subject_null ? std::string_view() : TextOf(subject, data & kLeftPlain);
    const std::string_view pattern = node.Child(kLikePattern)->Value()->GetStringBuffer();
    bool match = false;
    switch (data >> kShapeShift) {
      case lsExact:
        match = text == pattern;
        break;
      case lsPrefix:
        match = text.starts_with(pattern.substr(0, pattern.find('%')));
        break;
      case lsSuffix:
        match = text.ends_with(pattern.substr(pattern.find_first_not_of('%')));
        break;
      case lsContains: {
        const size_t first = pattern.find_first_not_of('%');
        const size_t last = pattern.find_last_not_of('%');
        match = text.find(pattern.substr(first, last - first + 1)) != std::string_view::npos;
        break;
      }
      case lsAnything:
        match = true;
        break;
      default:
        match = LikeMatch(text, pattern, std::nullopt, 0);
        break;
    }
    StoreBoolean(result, data & kResultPlain, node.Code() == opNotLike ? !match : match);
  }

  // Chooses a specialised handler for the node; false when none applies.
  static bool Select(TKDBExprToken& node) {
    if (node.Kind() == nkColumn || node.Kind() == nkVariable || node.Kind() == nkArrayVariable ||
        node.Kind() == nkArrayElement || node.Kind() == nkDynamicParam || node.Kind() == nkRowVariable ||
        node.Kind() == nkUserFunction) {
      node.SetHandler(Reference, 0);
      return true;
    }
    if (node.Kind() != nkBinaryOperator && node.Kind() != nkPredicate) return false;
    // A predicate's subject and a LIKE pattern stand where a binary operator's operands do.
    static_assert(kPredicateSubject == kLeftOperand && kLikePattern == kRightOperand);
    TKDBExprToken* left = node.Child(kLeftOperand);
    TKDBExprToken* right = node.Child(kRightOperand);
    if (node.Value() == nullptr || left == nullptr || left->Value() == nullptr) return false;
    uint64_t data = (IsPlain(left->Value()) ? kLeftPlain : 0) | (IsPlain(node.Value()) ? kResultPlain : 0);
    const int32_t lt = left->Value()->DataType();
    if (node.Kind() == nkPredicate) {
      if (node.Code() != opLike && node.Code() != opNotLike) return false;
      // Pattern: a non-NULL Character constant; no escape; exact collation of a Character subject.
      if (right == nullptr || right->Kind() != nkConstant || right->Value() == nullptr ||
          right->Value()->GetIsNull() || right->Value()->DataType() != TypeCharacter ||
          node.Child(kLikeEscape) != nullptr || lt != TypeCharacter || left->Value()->Collation() != 0) {
        return false;
      }
      node.SetHandler(LikeConstant, data | (LikeShape(right->Value()->GetStringBuffer()) << kShapeShift));
      return true;
    }
    if (right == nullptr || right->Value() == nullptr || node.ChildCount() != 2) return false;
    data |= IsPlain(right->Value()) ? kRightPlain : 0;
    const int32_t rt = right->Value()->DataType();
    const int32_t type = node.Value()->DataType();
    const bool integral = IsIntegerType(lt) && IsIntegerType(rt);
    TKDBEvalHandler handler = nullptr;
    switch (node.Code()) {
      case opAdd:
        if (integral && IsIntegerType(type)) handler = IntegerArithmetic<opAdd>;
        break;
      case opSubtract:
        if (integral && IsIntegerType(type)) handler = IntegerArithmetic<opSubtract>;
        break;
      case opMultiply:
        if (integral && IsIntegerType(type)) handler = IntegerArithmetic<opMultiply>;
        break;
      case opMod:
        if (integral && IsIntegerType(type)) handler = IntegerArithmetic<opMod>;
        break;
      case opAnd:
        if (lt == TypeBoolean && rt == TypeBoolean && type == TypeBoolean) handler = Logic<true>;
        break;
      case opOr:
        if (lt == TypeBoolean && rt == TypeBoolean && type == TypeBoolean) handler = Logic<false>;
        break;
      case opEqual:
      case opNotEqual:
      case opLess:
      case opLessOrEqual:
      case opGreater:
      case opGreaterOrEqual:
        if (type != TypeBoolean) break;
        if (integral) {
          handler = Compare<ckIntegral>;
        } else if (lt == TypeFloat && rt == TypeFloat) {
          handler = Compare<ckFloat>;
        } else if (lt == TypeCharacter && rt == TypeCharacter) {
          handler = Compare<ckText>;
        }
        break;
      default:
        break;
    }
    if (handler == nullptr) return false;
    node.SetHandler(handler, data);
    return true;
  }
};

void TKDBExprEvaluator::BindHandler(TKDBExprToken& node) {
  if (!TKDBBoundHandlers::Select(node)) BindGeneralHandler(node);
}

}  // namespace kdb
