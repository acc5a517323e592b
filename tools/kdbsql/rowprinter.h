// Printing the rows of a result cursor in one of three forms.
//
//   rfTable  an aligned table for people: the column names, a rule, one line per row with columns
//            separated by " | ", numbers right-aligned, NULL shown as "NULL", tabs, line breaks and
//            backslashes escaped as below, and a closing line "(<n> rows)". Column widths come from the names and the first block of rows; a longer
//            value in a later block is printed whole and pushes its line out.
//   rfTabs   one line per row, values separated by tabs, no header; NULL is "\N", and a tab,
//            line break or backslash inside a value is written "\t", "\n", "\\".
//   rfCsv    a header line of column names, then one line per row (RFC 4180): a value holding a
//            comma, a quote or a line break is quoted with its quotes doubled, an empty text is "",
//            NULL is an empty field.
//
// The rows are read from the cursor's first row in blocks of `block_rows` and each block is printed
// before the next is read, so that memory does not grow with the result. The hidden "__RowID" column
// is not printed. Engine text is converted to UTF-8.
#pragma once

#include <cstdint>
#include <ostream>

namespace kdb {
class TKDBCursor;
}

namespace kdb::tools {

enum TRowFormat : uint8_t { rfTable, rfTabs, rfCsv };

inline constexpr int32_t kPrintBlockRows = 500;

// Prints every row of `cursor` and returns how many there were.
int64_t PrintRows(TKDBCursor& cursor, TRowFormat format, std::ostream& out, int32_t block_rows = kPrintBlockRows);

}  // namespace kdb::tools
