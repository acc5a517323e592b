#include "sql/kdbexprtyper.h"

namespace kdb {

TKDBExprTyper::TKDBExprTyper(TKDBCompileErrorSink& errors) : errors_(errors) {}

void TKDBExprTyper::TypeTree(TKDBExprToken& root) { (void)root; }

void TKDBExprTyper::CheckAssignment(const TKDBTypeDescriptor& target, const TKDBExprToken& source) {
  (void)target;
  (void)source;
}

}  // namespace kdb
