// Small services shared by the validation units (kdbvalidate*.cpp); not part of the validater's
// interface.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "sql/kdbexprtoken.h"
#include "types/kdbtypes.h"

namespace kdb {

// The name of a table row's identifier pseudo-column.
inline constexpr std::string_view kRowIdentifierName = "__RowID";

// The function's name ("COUNT", ...) when the code is an aggregate's, else empty.
std::string_view AggregateName(uint8_t code);
bool IsAggregateFunction(const TKDBExprToken& node);

// Keeps an entry on a stack of frames for as long as it lives.
template <typename T>
class TStackEntry {
 public:
  TStackEntry(std::vector<T*>& stack, T& entry) : stack_(stack) { stack_.push_back(&entry); }
  ~TStackEntry() { stack_.pop_back(); }
  TStackEntry(const TStackEntry&) = delete;
  TStackEntry& operator=(const TStackEntry&) = delete;

 private:
  std::vector<T*>& stack_;
};

// The value of an integer constant, optionally negated; false for anything else.
bool IntegerConstantValue(const TKDBExprToken& node, int64_t* value);

}  // namespace kdb
