/*
 * Reads typed values out of statement trees: options are found by name among an option list's
 * children, and constants are parsed into integers, scaled decimals, day numbers and milliseconds.
 * Each parse failure raises a parse error at the constant's line and column, naming the kind
 * expected and the text found. A null option list reads as having no options, and a null node
 * reads as empty text.
 */
#include "local/kdbsqlconfigread.h"

#include <limits>

#include "frame/kdberror.h"
#include "sql/kdbparsedef.h"
#include "types/kdbvalueconv.h"

namespace kdb::sqlconfig {

namespace {

// The reason reads, for example, "Expected numeric constant but instead found 'x'".
[[noreturn]] void RaiseBadConstant(const TKDBExprToken& constant, std::string_view expected) {
  const std::string reason = "Expected " + std::string(expected) + " but instead found '" + constant.Text() + "'";
  RaiseError(emParse, constant.Line(), constant.Column(), {"SQL", constant.Line(), constant.Column(), reason});
}

}  // namespace

// The first option with a matching name wins, and null children are skipped.
const TKDBExprToken* FindOption(const TKDBExprToken* options, std::string_view name) {
  if (options == nullptr) return nullptr;
  for (size_t i = 0; i < options->ChildCount(); ++i) {
    const TKDBExprToken* option = options->Child(i);
    if (option != nullptr && option->Name() == name) return option;
  }
  return nullptr;
}

bool HasOption(const TKDBExprToken* options, std::string_view name) { return FindOption(options, name) != nullptr; }

// An option that is present but has no value child gives an empty string rather than nullopt,
// unlike IntegerOption.
std::optional<std::string> TextOption(const TKDBExprToken* options, std::string_view name) {
  const TKDBExprToken* option = FindOption(options, name);
  if (option == nullptr) return std::nullopt;
  return ValueText(option->Child(kOptionValue));
}

std::optional<int32_t> IntegerOption(const TKDBExprToken* options, std::string_view name) {
  const TKDBExprToken* option = FindOption(options, name);
  if (option == nullptr || option->Child(kOptionValue) == nullptr) return std::nullopt;
  return IntegerValue(*option->Child(kOptionValue));
}

// The accepted range is that of int32_t, so text such as 3000000000 fails to parse and raises a
// parse error.
int32_t IntegerValue(const TKDBExprToken& constant) {
  int64_t value = 0;
  if (ParseInteger(constant.Text(), std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(),
                   value) != ctOk) {
    RaiseBadConstant(constant, "numeric constant");
  }
  return static_cast<int32_t>(value);
}

std::string ValueText(const TKDBExprToken* node) {
  if (node == nullptr) return {};
  // A constant gives its literal text and an identifier gives its name.
  return node->Kind() == nkConstant ? node->Text() : node->Name();
}

std::vector<std::string> Names(const TKDBExprToken* clause) {
  std::vector<std::string> names;
  if (clause == nullptr) return names;
  for (size_t i = 0; i < clause->ChildCount(); ++i) names.push_back(ValueText(clause->Child(i)));
  return names;
}

int64_t ScaledNumber(const TKDBExprToken& constant) {
  int64_t scaled = 0;
  if (ParseDecimal(constant.Text(), scaled) != ctOk) RaiseBadConstant(constant, "numeric constant");
  return scaled;
}

int32_t DateValue(const TKDBExprToken& constant) {
  int32_t day_number = 0;
  if (ParseDate(constant.Text(), day_number) != ctOk) RaiseBadConstant(constant, "date constant");
  return day_number;
}

int32_t TimeValue(const TKDBExprToken& constant) {
  int32_t milliseconds = 0;
  if (ParseTime(constant.Text(), milliseconds) != ctOk) RaiseBadConstant(constant, "time constant");
  return milliseconds;
}

}  // namespace kdb::sqlconfig
