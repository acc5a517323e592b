// Reading the values of a configuration statement's tree (layouts in sql/kdbparsedef.h), and the
// translators of each family of statements (local/kdbsqlconfig*.cpp) that local/kdbsqlconfig.cpp
// dispatches to. Each translator requires a statement of its family and leaves every check to the
// configuration operation it calls.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sql/kdbexprtoken.h"

namespace kdb {
class TKDBLocalSessionManager;
}

namespace kdb::sqlconfig {

// The option named `name` (its clause words) in an options clause; null when it was not written or
// there is no options clause.
const TKDBExprToken* FindOption(const TKDBExprToken* options, std::string_view name);
bool HasOption(const TKDBExprToken* options, std::string_view name);
// The value of an option holding one constant (its text) or one object name (the name).
std::optional<std::string> TextOption(const TKDBExprToken* options, std::string_view name);
// The value of an option holding an integer constant.
std::optional<int32_t> IntegerOption(const TKDBExprToken* options, std::string_view name);

// The value of an integer constant; 700 at the constant when it does not fit 32 bits.
int32_t IntegerValue(const TKDBExprToken& constant);
// The text of a constant or the name of a named object; "" for null.
std::string ValueText(const TKDBExprToken* node);
// The names of a clause of named objects, in order.
std::vector<std::string> Names(const TKDBExprToken* clause);
// A numeric constant's value x 10,000 (versions); 700 at the constant when it does not fit.
int64_t ScaledNumber(const TKDBExprToken& constant);
// A date ('yyyy-mm-dd') as a day number, a time ('hh:mm[:ss[.zzz]]') as milliseconds of the day; a
// malformed text is a 700 error at the constant naming what was expected.
int32_t DateValue(const TKDBExprToken& constant);
int32_t TimeValue(const TKDBExprToken& constant);

// Users, roles and grants (kdbsqlconfigusers.cpp). `create`: CREATE, else ALTER.
void CreateOrAlterUser(TKDBLocalSessionManager& session, const TKDBExprToken& statement, bool create);
void CreateOrAlterRole(TKDBLocalSessionManager& session, const TKDBExprToken& statement, bool create);
// GRANT / REVOKE of roles, or of privileges on a database or store.
void GrantOrRevoke(TKDBLocalSessionManager& session, const TKDBExprToken& statement, bool grant);

// Databases, stores and store files (kdbsqlconfigdatabases.cpp).
void CreateOrAlterDatabase(TKDBLocalSessionManager& session, const TKDBExprToken& statement, bool create);
void CreateOrAlterStore(TKDBLocalSessionManager& session, const TKDBExprToken& statement, bool create);
void CopyFile(TKDBLocalSessionManager& session, const TKDBExprToken& statement);
void RenameFile(TKDBLocalSessionManager& session, const TKDBExprToken& statement);
void DeleteFile(TKDBLocalSessionManager& session, const TKDBExprToken& statement);

// Jobs, modules and the objects modules provide (kdbsqlconfigjobs.cpp).
void CreateOrAlterJob(TKDBLocalSessionManager& session, const TKDBExprToken& statement, bool create);
void CreateOrAlterModuleFamily(TKDBLocalSessionManager& session, const TKDBExprToken& statement, bool create);

}  // namespace kdb::sqlconfig
