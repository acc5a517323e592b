// Type families and the compatibility rules of validation: which operand types an operator accepts,
// what type it yields, and which source types a target of each type accepts on assignment.
//
// The operator rules are the operand table read together with the result rules: a pair of operand
// types is accepted only when the table admits it and a result type is defined for it, so every
// accepted pair has a result type and the accepted sets named in messages are exactly the pairs that
// validate. Types are given as descriptors; only data type and subtype decide acceptance, length,
// scale and collation shape results (concatenation lengths, decimal scales, collations).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "types/kdbtypes.h"

namespace kdb {

// True when the operator (op* code of a binary operator, or the ordering/equality code used for a
// predicate's comparisons) accepts a left operand of this type at all.
bool OperatorAcceptsLeft(uint8_t op, const TKDBTypeDescriptor& left);
// True when the operator accepts this right operand after this left operand.
bool OperatorAcceptsRight(uint8_t op, const TKDBTypeDescriptor& left, const TKDBTypeDescriptor& right);
// The result type of an accepted pair; empty for a pair the operator refuses. Comparisons, AND and OR
// give Boolean.
std::optional<TKDBTypeDescriptor> OperatorResult(uint8_t op, const TKDBTypeDescriptor& left,
                                                 const TKDBTypeDescriptor& right);

// True when a target of type `target` accepts a value of type `source`. An untyped source (data type
// 0, a NULL constant) and an untyped target accept everything.
bool AssignmentAccepts(const TKDBTypeDescriptor& target, const TKDBTypeDescriptor& source);

// The display names of every type for which `accepts` holds, in type-code order (interval qualifiers
// in qualifier order), each name once, joined by ", ". Used to fill "Expected %s but instead found %s".
std::string AcceptedTypeNames(const std::function<bool(const TKDBTypeDescriptor&)>& accepts);

// A descriptor of the given type and subtype with default length, scale and collation.
TKDBTypeDescriptor SimpleTypeDescriptor(int32_t data_type, int32_t subtype = 0);

}  // namespace kdb
