/*
 * Turns prepared access-path conditions into readable plan lines. FormatByteSize writes byte costs
 * in units of 1,024. AccessPlanLines writes one line per condition, prefixed when it uses a prefix
 * range, and adds a hint line after plain row scans that carry columns.
 */
#include "cursors/kdbaccessplan.h"

#include <cstdio>

namespace kdb {

std::string FormatByteSize(int64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + "B";
  static const char* const kUnits[] = {"KB", "MB", "GB", "TB"};
  // Example: 1536 gives 1.5, printed "1.50" and trimmed to "1.5KB"; 1048576 goes past 1,024 KB to
  // "1MB". Above TB the number simply grows.
  double size = static_cast<double>(bytes) / 1024;
  size_t unit = 0;
  while (size >= 1024 && unit + 1 < sizeof(kUnits) / sizeof(kUnits[0])) {
    size /= 1024;
    ++unit;
  }
  char text[64];
  std::snprintf(text, sizeof(text), "%.2f", size);
  std::string shown = text;
  while (shown.back() == '0') shown.pop_back();
  if (shown.back() == '.') shown.pop_back();
  return shown + kUnits[unit];
}

std::vector<std::string> AccessPlanLines(const std::vector<TKDBAccessLine>& conditions, bool show_costs) {
  std::vector<std::string> lines;
  for (const TKDBAccessLine& condition : conditions) {
    std::string line;
    // A prefix condition starts its line with the number of characters compared.
    if (condition.partial > 0) line = "Partial length match on " + std::to_string(condition.partial) + " char(s) ";
    const std::string cost = show_costs ? ", " + FormatByteSize(condition.cost) + " estimated cost" : "";
    const std::string count = std::to_string(condition.count);
    switch (condition.kind) {
      case akIndexScan:
        line += "Index scan (" + condition.table + "." + condition.index + ")";
        if (show_costs) line += ": " + count + " keys" + cost;
        break;
      case akRowScan:
        line += "Row scan (" + condition.table + ")";
        if (show_costs) line += ": " + count + " rows" + cost;
        break;
      case akRowScanCheaper:
        line += "Row scan with one or more index scans eliminated due to cost (" + condition.table + ")";
        if (show_costs) line += ": " + count + " rows" + cost;
        break;
    }
    lines.push_back(line);
    // A hint follows only a plain row scan that named columns; cheaper-row-scan lines never get
    // one.
    if (condition.kind != akRowScan || condition.hint_columns.empty()) continue;
    std::string columns;
    for (const std::string& column : condition.hint_columns) columns += (columns.empty() ? "" : ", ") + column;
    lines.push_back("Hint: Create index(es) (" + condition.table + ") on column(s) " + columns +
                    " for possible better performance");
  }
  return lines;
}

}  // namespace kdb
