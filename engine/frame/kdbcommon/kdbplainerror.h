// Failures of the engine primitives that have no code in the error catalogue (thread failures, the
// handle registry, memory stream reallocation). They are raised as std::runtime_error carrying the exact
// text, so that the component layer reports them with the non-engine code like any other exception.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "frame/kdberror.h"

namespace kdb {

// Fills the "%s" placeholders of `text_template` in order with the arguments. Missing arguments leave
// the remaining placeholders empty; surplus arguments are ignored.
std::string FormatPlainText(std::string_view text_template, std::initializer_list<TKDBErrorArg> args);

// Throws std::runtime_error with the filled text.
[[noreturn]] void RaisePlainError(std::string_view text_template, std::initializer_list<TKDBErrorArg> args);

}  // namespace kdb
