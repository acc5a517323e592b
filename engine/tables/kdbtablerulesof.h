// The rules a table manager enforces for a catalog table (tables/kdbtablerules.h), with columns and
// indexes numbered as the table's storage layout (catalog/kdbcatalogstorage.h) numbers them.
#pragma once

#include "tables/kdbtablerules.h"

namespace kdb {

class TKDBBaseTable;

// Per column: NOT NULL with the column's own error, identity by default, the computed or generated
// expression. The primary key, unique and foreign key constraints with their enforcing indexes, each
// candidate key with the foreign keys (of any table of the catalog) that refer to it, and the checks.
// A check or column expression that does not compile against the row raises the compiler's error.
TKDBTableRules TableRulesOf(const TKDBBaseTable& table);

}  // namespace kdb
