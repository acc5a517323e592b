/*
 * Prints a result cursor's rows in table, tab or CSV form through one TRowPrinter per call. The
 * constructor picks the printed columns, their UTF-8 names and whether each is numeric. Print
 * walks the cursor in blocks, turns each row into cells, and hands the first block to Header
 * before any row line is written, because the table form takes its column widths from the names
 * and that block. widths_ is filled only by Header and only for the table form, which is the only
 * form whose lines read it.
 */
#include "rowprinter.h"

#include <algorithm>
#include <string>
#include <vector>

#include "manager/kdbcursor.h"
#include "textcodec.h"
#include "types/kdbtypes.h"
#include "types/kdbvalue.h"

namespace kdb::tools {

namespace {

constexpr std::string_view kRowIDColumn = "__RowID";
constexpr std::string_view kTableNull = "NULL";

// null is kept apart from text so that each form can show NULL its own way and an empty string
// stays distinct from it.
struct TCell {
  bool null = false;
  std::string text;  // UTF-8
};

// Characters on the terminal: UTF-8 continuation bytes take no place of their own.
size_t DisplayWidth(const std::string& text) {
  // Counts every byte that is not of the form 10xxxxxx, so "é" in UTF-8 (C3 A9) counts as 1.
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// A tab, line break or backslash inside a value is written "\t", "\n", "\\" so that each row stays
// on its line.
std::string Escaped(const std::string& text) {
  std::string field;
  for (const char c : text) {
    if (c == '\t') {
      field += "\\t";
    } else if (c == '\n') {
      field += "\\n";
    } else if (c == '\\') {
      field += "\\\\";
    } else {
      field += c;
    }
  }
  return field;
}

std::string TabField(const TCell& cell) { return cell.null ? std::string("\\N") : Escaped(cell.text); }

std::string TableText(const TCell& cell) { return cell.null ? std::string(kTableNull) : Escaped(cell.text); }

std::string CsvField(const std::string& text, bool null) {
  if (null) return {};
  // A nonempty text without comma, quote or line break is written bare; an empty text falls
  // through and becomes "", which keeps it apart from NULL, written as nothing. E.g. a"b becomes
  // "a""b".
  if (!text.empty() && text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string field = "\"";
  for (const char c : text) field += c == '"' ? std::string("\"\"") : std::string(1, c);
  return field + "\"";
}

class TRowPrinter {
 public:
  TRowPrinter(TKDBCursor& cursor, TRowFormat format, std::ostream& out) : cursor_(cursor), format_(format), out_(out) {
    for (int32_t column = 0; column < cursor.ColumnCount(); ++column) {
      if (cursor.ColumnName(column) == kRowIDColumn) continue;
      columns_.push_back(column);
      names_.push_back(ToTerminalText(cursor.ColumnName(column)));
      // The type is taken from the value the cursor holds for the column before First is called;
      // numeric columns are right-aligned in the table form.
      right_.push_back(IsNumberType(cursor.Value(column).DataType()));
    }
  }

  int64_t Print(int32_t block_rows) {
    int64_t count = 0;
    bool first_block = true;
    bool on_row = cursor_.First();
    while (true) {
      std::vector<std::vector<TCell>> block;
      // on_row carries over between blocks, so the row the cursor stands on after a full block
      // starts the next one. E.g. 1200 rows at 500 per block print as 500, 500 and 200.
      for (; on_row && static_cast<int32_t>(block.size()) < block_rows; on_row = cursor_.Next()) block.push_back(Row());
      // Runs even when the cursor has no rows, so an empty result still gets its header.
      if (first_block) Header(block);
      first_block = false;
      for (const auto& row : block) Line(row);
      count += static_cast<int64_t>(block.size());
      if (!on_row) break;
    }
    if (format_ == rfTable) out_ << "(" << count << (count == 1 ? " row)" : " rows)") << "\n";
    out_.flush();
    return count;
  }

 private:
  std::vector<TCell> Row() {
    std::vector<TCell> row;
    for (const int32_t column : columns_) {
      const TKDBValue& value = cursor_.Value(column);
      row.push_back(value.GetIsNull() ? TCell{true, {}} : TCell{false, ToTerminalText(value.AsString())});
    }
    return row;
  }

  void Header(const std::vector<std::vector<TCell>>& first_block) {
    if (format_ == rfTabs) return;
    if (format_ == rfCsv) {
      for (size_t i = 0; i < names_.size(); ++i) out_ << (i > 0 ? "," : "") << CsvField(names_[i], false);
      out_ << "\n";
      return;
    }
    // Widths start at the names' widths and grow to the widest value of the first block, a NULL
    // counting as 4.
    for (const std::string& name : names_) widths_.push_back(DisplayWidth(name));
    for (const auto& row : first_block) {
      for (size_t i = 0; i < row.size(); ++i) {
        widths_[i] = std::max(widths_[i], DisplayWidth(TableText(row[i])));
      }
    }
    std::vector<TCell> header;
    for (const std::string& name : names_) header.push_back({false, name});
    TableLine(header, false);
    for (size_t i = 0; i < widths_.size(); ++i) out_ << (i > 0 ? "-+-" : "") << std::string(widths_[i], '-');
    out_ << "\n";
  }

  void Line(const std::vector<TCell>& row) {
    if (format_ == rfTable) return TableLine(row, true);
    for (size_t i = 0; i < row.size(); ++i) {
      if (i > 0) out_ << (format_ == rfCsv ? "," : "\t");
      out_ << (format_ == rfCsv ? CsvField(row[i].text, row[i].null) : TabField(row[i]));
    }
    out_ << "\n";
  }

  void TableLine(const std::vector<TCell>& row, bool align_numbers) {
    std::string line;
    for (size_t i = 0; i < row.size(); ++i) {
      const std::string text = TableText(row[i]);
      // The min keeps the subtraction from wrapping when a later block's value is wider than its
      // column: width 5 and text width 8 give no padding.
      const std::string pad(widths_[i] - std::min(widths_[i], DisplayWidth(text)), ' ');
      if (i > 0) line += " | ";
      // Right-aligned numbers take their padding in front; otherwise the last column gets none, so
      // lines end without trailing spaces.
      line += align_numbers && right_[i] ? pad + text : text + (i + 1 < row.size() ? pad : "");
    }
    out_ << line << "\n";
  }

  TKDBCursor& cursor_;
  TRowFormat format_;
  std::ostream& out_;
  std::vector<int32_t> columns_;
  std::vector<std::string> names_;
  std::vector<bool> right_;
  std::vector<size_t> widths_;
};

}  // namespace

int64_t PrintRows(TKDBCursor& cursor, TRowFormat format, std::ostream& out, int32_t block_rows) {
  TRowPrinter printer(cursor, format, out);
  // At least one row per block: with 0 the inner loop would read nothing while rows remain, and
  // Print would never end.
  return printer.Print(std::max(block_rows, 1));
}

}  // namespace kdb::tools
