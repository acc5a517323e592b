// Text routines of the expression evaluator: LIKE, SUBSTRING and its relatives, case conversion,
// trimming and quoting, and the handlers of the text functions. Texts are Windows-1252 bytes; binary
// values take part byte by byte.
#include <algorithm>

#include "sql/kdbevalfuncs.h"
#include "sql/kdbevaluator.h"
#include "types/kdbcollation.h"

namespace kdb {

namespace {

// Codes that FnLeftRight, FnCase and FnTrim compare against. Any other code means RIGHT, LOWER or
// a trim of both sides, respectively.
constexpr int32_t kLeftCode = 68, kUpperCode = 109, kLTrimCode = 105, kRTrimCode = 106;

// Windows-1252 lower case, the inverse of FoldAnsiChar.
char LowerAnsiChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  // Capitals in A-Z and in the ranges 192-214 and 216-222 sit 32 below their lower-case forms. The
  // switch maps four capitals that lie outside those ranges, and every other byte is returned as
  // it is.
  if ((u >= 'A' && u <= 'Z') || (u >= 192 && u <= 214) || (u >= 216 && u <= 222)) return static_cast<char>(u + 32);
  switch (u) {
    case 138:
      return static_cast<char>(154);
    case 140:
      return static_cast<char>(156);
    case 142:
      return static_cast<char>(158);
    case 159:
      return static_cast<char>(255);
    default:
      return c;
  }
}

// Character equality under a collation.
class TCharMatcher {
 public:
  // A locale collation compares through CompareCollated. Otherwise only the case-insensitive flag
  // adds folding on top of exact byte equality.
  explicit TCharMatcher(int32_t collation)
      : collation_(collation),
        locale_((collation & kCollationLocaleMask) != 0),
        case_insensitive_((collation & kCollationCaseInsensitive) != 0) {}

  bool Same(char a, char b) const {
    // Identical bytes match under every collation, so this check skips the more costly
    // comparisons.
    if (a == b) return true;
    if (locale_) return CompareCollated(std::string_view(&a, 1), std::string_view(&b, 1), collation_, false) == 0;
    return case_insensitive_ && FoldAnsiChar(a) == FoldAnsiChar(b);
  }

 private:
  int32_t collation_;
  bool locale_;
  bool case_insensitive_;
};

// Stores a built text into a result of a text or binary type (any other type converts it).
void StoreText(TKDBValue& result, std::string_view text) {
  const int32_t type = result.DataType();
  // Text, binary and LOB results take the bytes raw. Any other result type parses the text, as
  // when SUBSTRING feeds a numeric result.
  if (type == TypeCharacter || type == TypeBinary || type == TypeLob) {
    result.SetBytes({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
  } else {
    result.SetAsString(text);
  }
}

// It never returns, so handlers do not reach StoreText after a result has grown past
// kMaxBuiltText.
[[noreturn]] void RaiseTooLong(const TKDBValue& result) {
  result.RaiseTruncation(GetDataTypeName(result.DataType(), result.Subtype()));
}

}  // namespace

std::string_view TextView(const TKDBValue& value, std::string& scratch) {
  const int32_t type = value.DataType();
  // For text types the view points into the value's own buffer and stays valid only while that
  // value is unchanged. For every other type it points into scratch, which must outlive the view.
  if (type == TypeCharacter || type == TypeBinary || type == TypeLob) return value.GetStringBuffer();
  scratch = value.AsString();
  return scratch;
}

// --- LIKE ---

namespace {

// Byte equality: the "ANSI" collation without the case-insensitive flag.
struct TExactMatcher {
  bool Same(char a, char b) const { return a == b; }
};

template <typename Matcher>
bool LikeMatchWith(std::string_view value, std::string_view pattern, std::optional<char> escape,
                   const Matcher& matcher) {
  // A greedy match that backtracks only to the last "%". Value "abcbd" against "a%bd" fails at 'c'
  // and restarts with "%" taking one more byte, then matches "bd".
  size_t v = 0;
  size_t p = 0;
  size_t star_p = std::string_view::npos;  // pattern position after the last "%"
  size_t star_v = 0;                       // value position that "%" currently stops at
  while (v < value.size()) {
    if (p < pattern.size()) {
      char c = pattern[p];
      size_t width = 1;
      bool literal = false;
      // An escape character in the last pattern position has nothing to escape and is handled as
      // an ordinary pattern character.
      if (escape.has_value() && c == *escape && p + 1 < pattern.size()) {
        c = pattern[p + 1];
        width = 2;
        literal = true;
      }
      if (!literal && c == '%') {
        // Records where to resume the pattern and from which value position "%" may grow when a
        // later byte fails.
        star_p = ++p;
        star_v = v;
        continue;
      }
      // An escaped character is always compared literally, even when it is "_" or "%".
      if ((!literal && c == '_') || matcher.Same(value[v], c)) {
        ++v;
        p += width;
        continue;
      }
    }
    // A mismatch with no earlier "%" fails. Otherwise "%" absorbs one more value byte, and the
    // pattern resumes right after it.
    if (star_p == std::string_view::npos) return false;
    p = star_p;
    v = ++star_v;
  }
  while (p < pattern.size() && pattern[p] == '%' && !(escape.has_value() && *escape == '%')) ++p;
  return p == pattern.size();
}

}  // namespace

bool LikeMatch(std::string_view value, std::string_view pattern, std::optional<char> escape, int32_t collation) {
  // Collation 0 compares plain bytes through a matcher with no collation checks.
  if (collation == 0) return LikeMatchWith(value, pattern, escape, TExactMatcher());
  return LikeMatchWith(value, pattern, escape, TCharMatcher(collation));
}

// --- Text routines ---

std::string_view SubstringOf(std::string_view text, int64_t start, std::optional<int64_t> count) {
  // A negative count gives '' even when the start is valid. The count is not shortened for
  // positions before 1: start -2 FOR 3 on 'abcdef' gives 'abc'.
  if (count.has_value() && *count < 0) return {};
  const int64_t from = std::max<int64_t>(start, 1) - 1;
  if (from >= static_cast<int64_t>(text.size())) return {};
  // A start before 1 counts as 1: SUBSTRING('abcdef' FROM 0 FOR 2) is 'ab'.
  int64_t length = static_cast<int64_t>(text.size()) - from;
  // With start 3 FOR 10 on 'abcdef', from is 2, the rest is 4 bytes, and the result is 'cdef'.
  if (count.has_value()) length = std::min(length, *count);
  return text.substr(static_cast<size_t>(from), static_cast<size_t>(std::max<int64_t>(length, 0)));
}

std::string_view LeftOf(std::string_view text, int64_t count) {
  if (count <= 0) return {};
  // A count longer than the text returns the whole text, so LEFT('abc', 5) is 'abc'.
  return text.substr(0, static_cast<size_t>(std::min<int64_t>(count, static_cast<int64_t>(text.size()))));
}

std::string_view RightOf(std::string_view text, int64_t count) {
  if (count <= 0) return {};
  const size_t n = static_cast<size_t>(std::min<int64_t>(count, static_cast<int64_t>(text.size())));
  return text.substr(text.size() - n);
}

int64_t PositionOf(std::string_view sub, std::string_view text) {
  // find of an empty needle returns 0, which gives position 1.
  const size_t at = text.find(sub);
  return at == std::string_view::npos ? 0 : static_cast<int64_t>(at) + 1;
}

int64_t OccurrencesOf(std::string_view sub, std::string_view text) {
  if (sub.empty()) return 0;
  int64_t count = 0;
  // The search resumes after each match, so 'aa' occurs twice in 'aaaa', not three times.
  for (size_t at = text.find(sub); at != std::string_view::npos; at = text.find(sub, at + sub.size())) ++count;
  return count;
}

bool ReplaceAllInto(std::string_view text, std::string_view old_text, std::string_view new_text,
                    std::string& out) {
  out.clear();
  // An empty needle would match at every position, so the text is copied unchanged instead.
  if (old_text.empty()) {
    out.assign(text);
    return true;
  }
  size_t from = 0;
  for (size_t at = text.find(old_text); at != std::string_view::npos; at = text.find(old_text, from)) {
    out.append(text.substr(from, at - from));
    out.append(new_text);
    // The limit is checked after each replacement so that a large expansion stops early; the final
    // check covers the tail.
    if (out.size() > kMaxBuiltText) return false;
    from = at + old_text.size();
  }
  out.append(text.substr(from));
  return out.size() <= kMaxBuiltText;
}

bool RepeatInto(std::string_view text, int64_t count, std::string& out) {
  out.clear();
  if (count <= 0 || text.empty()) return true;
  // Dividing the limit avoids overflowing text.size() * count; a 3-byte text allows at most a
  // third of kMaxBuiltText repetitions.
  if (static_cast<uint64_t>(count) > kMaxBuiltText / text.size()) return false;
  out.reserve(text.size() * static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) out.append(text);
  return true;
}

std::string_view TrimOf(std::string_view text, char c, bool leading, bool trailing) {
  size_t begin = 0;
  size_t end = text.size();
  // Only the single character c is stripped, from the sides that the flags select.
  if (leading) {
    while (begin < end && text[begin] == c) ++begin;
  }
  if (trailing) {
    while (end > begin && text[end - 1] == c) --end;
  }
  return text.substr(begin, end - begin);
}

void UpperInto(std::string_view text, std::string& out) {
  out.resize(text.size());
  // FoldAnsiChar serves as the upper-case mapping. out is resized first, so transform can
  // overwrite a reused buffer such as scratch_.
  std::transform(text.begin(), text.end(), out.begin(), FoldAnsiChar);
}

void LowerInto(std::string_view text, std::string& out) {
  out.resize(text.size());
  std::transform(text.begin(), text.end(), out.begin(), LowerAnsiChar);
}

void QuoteInto(std::string_view text, char quote, std::string& out) {
  out.clear();
  out.push_back(quote);
  for (char c : text) {
    out.push_back(c);
    // Each quote inside is doubled: it's with quote ' becomes 'it''s'.
    if (c == quote) out.push_back(c);
  }
  out.push_back(quote);
}

// --- Handlers ---

void TKDBExprEvaluator::FnSubstring(TKDBExprToken& node) {
  const TKDBValue* text = Arg(node, 0);
  const TKDBValue* start = Arg(node, 1);
  const TKDBValue* count = Arg(node, 2);
  if (NullResult(node, text, start, count)) return;
  std::string scratch;
  // Without a third argument SubstringOf takes the rest of the text.
  const std::optional<int64_t> length = count != nullptr ? std::optional<int64_t>(count->AsBigInt()) : std::nullopt;
  StoreText(*node.Value(), SubstringOf(TextView(*text, scratch), start->AsBigInt(), length));
}

void TKDBExprEvaluator::FnLeftRight(TKDBExprToken& node) {
  const TKDBValue* text = Arg(node, 0);
  const TKDBValue* count = Arg(node, 1);
  if (NullResult(node, text, count)) return;
  std::string scratch;
  const std::string_view view = TextView(*text, scratch);
  const int64_t n = count->AsBigInt();
  StoreText(*node.Value(), node.Code() == kLeftCode ? LeftOf(view, n) : RightOf(view, n));
}

void TKDBExprEvaluator::FnRepeat(TKDBExprToken& node) {
  const TKDBValue* text = Arg(node, 0);
  const TKDBValue* count = Arg(node, 1);
  if (NullResult(node, text, count)) return;
  std::string scratch;
  // The result is built in the member scratch_, which is reused between calls; the local scratch
  // only holds a non-text input's text form.
  if (!RepeatInto(TextView(*text, scratch), count->AsBigInt(), scratch_)) RaiseTooLong(*node.Value());
  StoreText(*node.Value(), scratch_);
}

void TKDBExprEvaluator::FnPosition(TKDBExprToken& node) {
  const TKDBValue* sub = Arg(node, 0);
  const TKDBValue* text = Arg(node, 1);
  // POSITION in a NULL text gives 0, not NULL; only a NULL search text reaches NullResult.
  if (text->GetIsNull()) {
    StoreIntegral(*node.Value(), 0);
    return;
  }
  if (NullResult(node, sub)) return;
  std::string sub_scratch;
  std::string text_scratch;
  StoreIntegral(*node.Value(), PositionOf(TextView(*sub, sub_scratch), TextView(*text, text_scratch)));
}

void TKDBExprEvaluator::FnOccurs(TKDBExprToken& node) {
  const TKDBValue* sub = Arg(node, 0);
  const TKDBValue* text = Arg(node, 1);
  std::string sub_scratch;
  std::string text_scratch;
  // A NULL in either operand counts as 0 occurrences; OCCURS never returns NULL.
  const int64_t count = sub->GetIsNull() || text->GetIsNull()
                            ? 0
                            : OccurrencesOf(TextView(*sub, sub_scratch), TextView(*text, text_scratch));
  StoreIntegral(*node.Value(), count);
}

void TKDBExprEvaluator::FnReplace(TKDBExprToken& node) {
  const TKDBValue* old_text = Arg(node, 0);
  const TKDBValue* new_text = Arg(node, 1);
  const TKDBValue* text = Arg(node, 2);
  if (NullResult(node, old_text, new_text, text)) return;
  std::string a, b, c;
  // The arguments come as old text, new text, then the text to search, which is why the third
  // argument is passed first.
  if (!ReplaceAllInto(TextView(*text, c), TextView(*old_text, a), TextView(*new_text, b), scratch_)) {
    RaiseTooLong(*node.Value());
  }
  StoreText(*node.Value(), scratch_);
}

void TKDBExprEvaluator::FnConcat(TKDBExprToken& node) {
  const TKDBValue* left = Arg(node, 0);
  const TKDBValue* right = Arg(node, 1);
  if (NullResult(node, left, right)) return;
  // Concatenation reuses AddValues, the routine behind "+", which builds the result in the node's
  // type.
  AddValues(*left, *right, *node.Value());
}

void TKDBExprEvaluator::FnTrim(TKDBExprToken& node) {
  const TKDBValue* text = Arg(node, 0);
  const TKDBValue* character = Arg(node, 1);
  if (NullResult(node, text, character)) return;
  // The default is a space, and only the first byte of the second argument is used.
  char c = ' ';
  std::string scratch;
  if (character != nullptr) {
    const std::string_view view = TextView(*character, scratch);
    if (!view.empty()) c = view[0];
  }
  // LTRIM strips only the start and RTRIM only the end; every other trim code strips both.
  const bool leading = node.Code() != kRTrimCode;
  const bool trailing = node.Code() != kLTrimCode;
  std::string text_scratch;
  StoreText(*node.Value(), TrimOf(TextView(*text, text_scratch), c, leading, trailing));
}

void TKDBExprEvaluator::FnCase(TKDBExprToken& node) {
  const TKDBValue* text = Arg(node, 0);
  if (NullResult(node, text)) return;
  std::string scratch;
  if (node.Code() == kUpperCode) {
    UpperInto(TextView(*text, scratch), scratch_);
  } else {
    LowerInto(TextView(*text, scratch), scratch_);
  }
  StoreText(*node.Value(), scratch_);
}

void TKDBExprEvaluator::FnLength(TKDBExprToken& node) {
  const TKDBValue* text = Arg(node, 0);
  // The LENGTH of NULL is 0. Non-text values are measured by their text form, so the integer -12
  // has length 3.
  int64_t length = 0;
  if (!text->GetIsNull()) {
    const int32_t type = text->DataType();
    if (type == TypeCharacter || type == TypeBinary || type == TypeLob) {
      length = static_cast<int64_t>(text->GetStringBuffer().size());
    } else {
      length = static_cast<int64_t>(text->AsString().size());
    }
  }
  StoreIntegral(*node.Value(), length);
}

void TKDBExprEvaluator::FnQuotedStr(TKDBExprToken& node) {
  const TKDBValue* text = Arg(node, 0);
  const TKDBValue* quote = Arg(node, 1);
  if (NullResult(node, text, quote)) return;
  // The default quote is a single quote; only the first byte of the second argument is used.
  char c = '\'';
  std::string scratch;
  if (quote != nullptr) {
    const std::string_view view = TextView(*quote, scratch);
    if (!view.empty()) c = view[0];
  }
  std::string text_scratch;
  QuoteInto(TextView(*text, text_scratch), c, scratch_);
  StoreText(*node.Value(), scratch_);
}

}  // namespace kdb
