// Feeds arbitrary bytes to the SQL parser as an expression, a statement, a routine body and a script.
// The first byte picks the permissions and whether the terminator is required. Every parse must end
// with a tree or with a positioned syntax error 700; any other exception, a crash or a leak is a
// finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "frame/kdberror.h"
#include "sql/kdbparser.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

template <typename Parse>
void Run(const std::string& text, Parse parse) {
  kdb::TKDBExprParser parser(text, "SQL");
  try {
    kdb::TKDBExprTokenPtr tree = parse(parser);
    Check(tree != nullptr);
    Check(!tree->Dump().empty());
  } catch (const kdb::EKDBException& error) {
    Check(error.ErrorCode() == 700 && error.ErrorLine() >= 1 && error.ErrorColumn() >= 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1u << 16)) return 0;
  const uint8_t mode = data[0];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  // Bits of the mode byte choose the permissions: all of them, none, or those of a client statement.
  const kdb::TKDBParseFlags flags = (mode & 3) == 0   ? ~kdb::TKDBParseFlags{0} & ~kdb::cfNamesAsText
                                    : (mode & 3) == 1 ? kdb::cfNone
                                    : (mode & 3) == 2 ? kdb::cfStatementDefault
                                                      : ~kdb::TKDBParseFlags{0};
  const bool terminator_required = (mode & 4) != 0;
  Run(text, [&](kdb::TKDBExprParser& parser) { return parser.ParseExpression(flags); });
  Run(text, [&](kdb::TKDBExprParser& parser) { return parser.ParseStatement(flags, terminator_required); });
  Run(text, [&](kdb::TKDBExprParser& parser) { return parser.ParseRoutineBody(flags); });
  Run(text, [&](kdb::TKDBExprParser& parser) { return parser.ParseScript(flags); });
  return 0;
}
