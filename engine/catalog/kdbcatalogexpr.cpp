/*
 * Compiles a catalog object's SQL text in a scope built for its owner and, on every validation,
 * walks the validated tree to record the tables, columns, routines and row columns it names.
 * TReferenceCollector visits each node depth-first. It records table sources under their
 * correlation names and keeps qualified columns aside until the walk ends, then turns each
 * correlation into table names. TryCompile turns compile errors into false; Validate rebuilds the
 * references from scratch each time.
 */
#include "catalog/kdbcatalogexpr.h"

#include <map>

#include "config/kdbobjmgr.h"
#include "frame/kdberror.h"
#include "frame/kdbstring.h"
#include "sql/kdbvalidate.h"

namespace kdb {

namespace {

// Walks a validated tree and gathers the names it refers to.
class TReferenceCollector {
 public:
  explicit TReferenceCollector(TKDBExprReferences& references) : references_(references) {}

  // Qualified columns are resolved only after the whole tree has been visited, so every FROM
  // source in the text is already known. Example: "SELECT o.Qty FROM Orders o" gives sources_ {"O"
  // -> "Orders"} and qualified_ ("o", "Qty"), which becomes ("Orders", "Qty"). A correlation that
  // matches no source adds nothing, and one that matches several sources adds a pair for each.
  void Collect(const TKDBExprToken& root) {
    Visit(root);
    // A column of a FROM source carries the source's correlation name: the alias or the table's name.
    for (const auto& [correlation, column] : qualified_) {
      const auto [first, last] = sources_.equal_range(UpperText(correlation));
      for (auto source = first; source != last; ++source) references_.columns.emplace_back(source->second, column);
    }
  }

 private:
  void Visit(const TKDBExprToken& node) {
    switch (node.Kind()) {
      case nkTableName:
        // A name in another database is that database's business.
        if (node.Database().empty()) {
          references_.tables.push_back(node.Name());
          // The key is upper-cased so that correlations match regardless of case. The alias is
          // preferred, and the table's own name is used when there is none.
          sources_.emplace(UpperText(node.Correlation().empty() ? node.Name() : node.Correlation()), node.Name());
        }
        break;
      case nkColumn:
        if (!node.Correlation().empty()) {
          qualified_.emplace_back(node.Correlation(), node.Name());
        } else if (!SameText(node.Name(), kRowIdentifierName)) {
          references_.row_columns.push_back(node.Name());
          references_.columns.emplace_back(std::string(), node.Name());
        }
        break;
      case nkRowVariable:
        references_.row_columns.push_back(node.Name());
        break;
      case nkUserFunction:
        references_.functions.push_back(node.Name());
        break;
      case nkProcedural:
        // Among procedural nodes, only psCall names a procedure.
        if (node.Code() == psCall) references_.procedures.push_back(node.Name());
        break;
      default:
        break;
    }
    // Null children are skipped.
    for (size_t i = 0; i < node.ChildCount(); ++i) {
      if (const TKDBExprToken* child = node.Child(i)) Visit(*child);
    }
  }

  TKDBExprReferences& references_;
  std::multimap<std::string, std::string> sources_;             // upper-case correlation -> table
  std::vector<std::pair<std::string, std::string>> qualified_;  // correlation, column
};

}  // namespace

TKDBCatalogExpr::TKDBCatalogExpr(TKDBCatalog& catalog, const TKDBConfigObject& owner, TKDBExprTextKind kind,
                                 TKDBParseFlags flags)
    : TKDBCompiledExpr("", kind, flags), owner_(owner), scope_(catalog) {
  // The base is pointed at the member scope_, which is already constructed by the time the body
  // runs.
  SetScope(&scope_);
}

std::string TKDBCatalogExpr::Description() const { return owner_.KindName() + " " + owner_.GetName(); }

// Empty text fails before any compile is attempted. Only EKDBException is swallowed; other
// exceptions propagate. The result is Compiled() itself, not an assumption that Compile succeeded.
bool TKDBCatalogExpr::TryCompile() {
  if (Text().empty()) return false;
  if (Compiled()) return true;
  try {
    Compile();
  } catch (const EKDBException&) {
    return false;
  }
  return Compiled();
}

void TKDBCatalogExpr::Validate() {
  TKDBCompiledExpr::Validate();
  // The references are cleared first so that a recompiled text never keeps names from its previous
  // version. A null tree leaves them empty.
  references_ = {};
  if (Tree() != nullptr) TReferenceCollector(references_).Collect(*Tree());
}

}  // namespace kdb
