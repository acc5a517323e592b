/*
 * Fills "%s" placeholders with the arguments in order, and RaisePlainError throws that text as
 * std::runtime_error.
 */
#include "frame/kdbcommon/kdbplainerror.h"

#include <stdexcept>

namespace kdb {

std::string FormatPlainText(std::string_view text_template, std::initializer_list<TKDBErrorArg> args) {
  std::string text;
  text.reserve(text_template.size() + 16);
  auto next_arg = args.begin();
  for (size_t i = 0; i < text_template.size(); ++i) {
    if (text_template[i] == '%' && i + 1 < text_template.size() && text_template[i + 1] == 's') {
      if (next_arg != args.end()) {
        text += next_arg->Text();
        ++next_arg;
      }
      // Steps over the 's' as well, so a placeholder with no argument left adds nothing. A '%'
      // that is not followed by 's' is copied as is.
      ++i;
    } else {
      text += text_template[i];
    }
  }
  return text;
}

void RaisePlainError(std::string_view text_template, std::initializer_list<TKDBErrorArg> args) {
  throw std::runtime_error(FormatPlainText(text_template, args));
}

}  // namespace kdb
