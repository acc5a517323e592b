// kdbslt: runs files of SQL logic tests through the engine and counts the records that pass.
//
//   kdbslt [--verbose] [--min-pass N] file...
//
// A file is a list of records separated by blank lines ("#" starts a comment line):
//   statement ok | statement error       then the SQL;
//   query <types> [nosort|rowsort|valuesort] [label]   then the SQL, "----" and the expected values,
//                                         one per line, or "<n> values hashing to <md5>";
//   hash-threshold <n>                    results of more than n values are compared by their MD5;
//   skipif <engine> / onlyif <engine>     before a record: this engine is "kestreldb";
//   halt                                  ends the file.
// Types are I (integer: the value truncated to a whole number, as a C int conversion would), R (real:
// "%.3f") and T (text: "(empty)" for an empty string); NULL prints as "NULL". The MD5 is taken over
// every value followed by a newline, after sorting. A record that fails or raises an engine error
// where none is expected counts as failed; the run goes on.
//
// Type names the dialect lacks are mapped in CREATE TABLE statements before they run: TEXT becomes
// VARCHAR(1024), our nearest character type that compares and sorts like a text.
//
// Every file runs in a fresh database of a temporary engine (removed at the end). The exit code is
// 0 when every record passed, or, with --min-pass N, when at least N records passed in total.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "frame/kdberror.h"
#include "frame/kdbcommon/kdbdigest.h"
#include "local/kdblocalsession.h"
#include "manager/kdbcursor.h"
#include "manager/kdbenginemgr.h"
#include "manager/kdbsettings.h"
#include "manager/kdbstatementmgr.h"

namespace {

using kdb::TKDBCursor;
using kdb::TKDBStatementManager;

constexpr const char* kEngineName = "kestreldb";

struct Record {
  int line = 0;
  std::string kind;                 // "statement" or "query"
  bool expect_error = false;        // statement error
  std::string types;                // query column types
  std::string sort = "nosort";
  std::string sql;
  std::vector<std::string> expected;  // the lines after "----"
};

struct Counts {
  int passed = 0;
  int failed = 0;
  int skipped = 0;
};

std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// TEXT, which the dialect lacks, becomes our nearest character type.
std::string MapTypes(const std::string& sql) {
  static const std::regex create_table("^\\s*CREATE\\s+TABLE", std::regex::icase);
  if (!std::regex_search(sql, create_table)) return sql;
  static const std::regex text_type("\\bTEXT\\b", std::regex::icase);
  return std::regex_replace(sql, text_type, "VARCHAR(1024)");
}

// One engine, one session, one database per file.
class Runner {
 public:
  explicit Runner(const std::filesystem::path& folder) : folder_(folder) {
    engine_.Settings().SetConfigPath(folder.string());
    session_ = engine_.CreateSession<kdb::TKDBLocalSessionManager>(0);
    session_->Connect("host:1", "kdbslt", "sql logic tests");
    session_->Login("Administrator", std::string(kdb::kDefaultAdministratorPassword));
  }

  void OpenDatabase(int number) {
    const std::string name = "Slt" + std::to_string(number);
    kdb::TKDBDatabaseManager* configuration = session_->OpenDatabase("Configuration", false);
    TKDBStatementManager* create =
        configuration->PrepareStatement("CREATE DATABASE " + name + " PATH '" + (folder_ / name).string() + "'");
    create->Execute();
    session_->FreeStatement(create);
    session_->CloseDatabase(configuration);
    database_ = session_->OpenDatabase(name, false);
  }

  // Runs a statement; an engine error comes back as its text.
  bool Statement(const std::string& sql, std::string& error) {
    return Run(sql, nullptr, error);
  }
  bool Query(const std::string& sql, const std::string& types, std::vector<std::vector<std::string>>& rows,
             std::string& error) {
    types_ = types;
    return Run(sql, &rows, error);
  }

 private:
  bool Run(const std::string& sql, std::vector<std::vector<std::string>>* rows, std::string& error) {
    TKDBStatementManager* statement = nullptr;
    TKDBCursor* cursor = nullptr;
    bool ok = true;
    try {
      statement = database_->PrepareStatement(MapTypes(sql));
      statement->RequestSensitive = false;
      cursor = statement->Execute();
      if (rows != nullptr) {
        if (cursor == nullptr) throw std::runtime_error("the statement gave no result");
        Read(*cursor, *rows);
      }
    } catch (const std::exception& e) {
      error = e.what();
      ok = false;
    }
    if (cursor != nullptr) session_->FreeCursor(cursor);
    if (statement != nullptr) session_->FreeStatement(statement);
    return ok;
  }

  void Read(TKDBCursor& cursor, std::vector<std::vector<std::string>>& rows) const {
    std::vector<int32_t> columns;
    for (int32_t c = 0; c < cursor.ColumnCount(); ++c) {
      if (cursor.ColumnName(c).rfind("__", 0) != 0) columns.push_back(c);  // not the row ID
    }
    if (columns.size() != types_.size()) {
      throw std::runtime_error("the result has " + std::to_string(columns.size()) + " columns, not " +
                               std::to_string(types_.size()));
    }
    for (bool on = cursor.First(); on && !cursor.Eof(); on = cursor.Next()) {
      std::vector<std::string> row;
      for (size_t i = 0; i < columns.size(); ++i) row.push_back(Format(cursor.Value(columns[i]), types_[i]));
      rows.push_back(std::move(row));
    }
  }

  static std::string Format(const kdb::TKDBValue& value, char type) {
    if (value.GetIsNull()) return "NULL";
    if (type == 'I' || type == 'R') {
      // A truth value reads as 1 or 0, a text that is no number as 0, as a C conversion would.
      double number = 0;
      if (value.DataType() == kdb::TypeBoolean) {
        number = value.AsBoolean() ? 1 : 0;
      } else {
        try {
          number = value.AsFloat();
        } catch (const kdb::EKDBException&) {
          number = 0;
        }
      }
      if (type == 'I') return std::to_string(static_cast<long long>(std::trunc(number)));
      char text[64];
      std::snprintf(text, sizeof text, "%.3f", number);
      return text;
    }
    std::string text = value.AsString();
    if (text.empty()) return "(empty)";
    for (char& c : text) {
      if (c < ' ' || c > '~') c = '@';
    }
    return text;
  }

  std::filesystem::path folder_;
  kdb::TKDBEngineManager engine_;
  kdb::TKDBLocalSessionManager* session_ = nullptr;
  kdb::TKDBDatabaseManager* database_ = nullptr;
  std::string types_;
};

// Reads the next record; false at the end of the file or at "halt".
bool NextRecord(std::istream& in, int& line_number, int& hash_threshold, Record& record, bool& skip) {
  record = Record{};
  skip = false;
  std::string line;
  auto next = [&]() -> bool {
    if (!std::getline(in, line)) return false;
    ++line_number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
  };
  while (next()) {
    const std::vector<std::string> words = Words(line);
    if (words.empty() || words[0][0] == '#') continue;
    if (words[0] == "halt") {
      if (!skip) return false;
      skip = false;  // a halt meant for another engine
      continue;
    }
    if (words[0] == "hash-threshold" && words.size() > 1) {
      hash_threshold = std::atoi(words[1].c_str());
      continue;
    }
    if (words[0] == "skipif" && words.size() > 1) {
      skip = skip || Lower(words[1]) == kEngineName;
      continue;
    }
    if (words[0] == "onlyif" && words.size() > 1) {
      skip = skip || Lower(words[1]) != kEngineName;
      continue;
    }
    record.line = line_number;
    record.kind = words[0];
    if (record.kind == "statement") record.expect_error = words.size() > 1 && words[1] == "error";
    if (record.kind == "query") {
      if (words.size() > 1) record.types = words[1];
      if (words.size() > 2) record.sort = words[2];
    }
    bool results = false;
    while (next() && !line.empty()) {
      if (line == "----") {
        results = true;
      } else if (results) {
        record.expected.push_back(line);
      } else {
        record.sql += (record.sql.empty() ? "" : "\n") + line;
      }
    }
    return true;
  }
  return false;
}

// Compares a query's rows with the record's expected lines; `why` says how they differ.
bool Matches(const Record& record, std::vector<std::vector<std::string>> rows, int hash_threshold, std::string& why) {
  if (record.sort == "rowsort") std::sort(rows.begin(), rows.end());
  std::vector<std::string> values;
  for (const auto& row : rows) values.insert(values.end(), row.begin(), row.end());
  if (record.sort == "valuesort") std::sort(values.begin(), values.end());
  static const std::regex hashed("^(\\d+) values hashing to ([0-9a-f]{32})$");
  std::smatch match;
  if (record.expected.size() == 1 && std::regex_match(record.expected[0], match, hashed)) {
    std::string all;
    for (const std::string& value : values) all += value + "\n";
    const std::string hash = kdb::TKDBDigest::Of(all).ToHex();
    if (std::to_string(values.size()) == match[1].str() && hash == match[2].str()) return true;
    why = std::to_string(values.size()) + " values hashing to " + hash;
    return false;
  }
  (void)hash_threshold;  // a listed result is compared value by value whatever its size
  // Values are one per line; some files list a row per line with its values apart by blanks.
  std::vector<std::string> expected = record.expected;
  if (expected.size() != values.size() && !rows.empty() && expected.size() == rows.size()) {
    std::vector<std::string> joined;
    for (const auto& row : rows) {
      std::string text;
      for (const std::string& value : row) text += (text.empty() ? "" : " ") + value;
      joined.push_back(text);
    }
    values = joined;
  }
  if (expected == values) return true;
  why = "got";
  for (size_t i = 0; i < values.size() && i < 12; ++i) why += " " + values[i];
  if (values.size() > 12) why += " ...";
  return false;
}

Counts RunFile(Runner& runner, const std::string& file, bool verbose) {
  Counts counts;
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::cerr << file << ": cannot be read\n";
    ++counts.failed;
    return counts;
  }
  int line_number = 0;
  int hash_threshold = 0;
  Record record;
  bool skip = false;
  while (NextRecord(in, line_number, hash_threshold, record, skip)) {
    if (record.kind != "statement" && record.kind != "query") continue;
    if (skip) {
      ++counts.skipped;
      continue;
    }
    std::string error;
    std::string why;
    bool passed;
    if (record.kind == "statement") {
      passed = runner.Statement(record.sql, error) != record.expect_error;
      why = record.expect_error ? "no error" : error;
    } else {
      std::vector<std::vector<std::string>> rows;
      passed = runner.Query(record.sql, record.types, rows, error) && Matches(record, rows, hash_threshold, why);
      if (!error.empty()) why = error;
    }
    if (passed) {
      ++counts.passed;
      continue;
    }
    ++counts.failed;
    if (verbose) {
      std::string first = record.sql.substr(0, record.sql.find('\n'));
      std::cout << file << ":" << record.line << ": " << first << "\n    " << why << "\n";
    }
  }
  return counts;
}

}  // namespace

int main(int argc, char** argv) {
  bool verbose = false;
  long min_pass = -1;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--verbose") {
      verbose = true;
    } else if (arg == "--min-pass" && i + 1 < argc) {
      min_pass = std::atol(argv[++i]);
    } else {
      files.push_back(arg);
    }
  }
  if (files.empty()) {
    std::cerr << "usage: kdbslt [--verbose] [--min-pass N] file...\n";
    return 2;
  }
  std::string pattern = (std::filesystem::temp_directory_path() / "kdbslt.XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    std::cerr << "kdbslt: no temporary folder\n";
    return 2;
  }
  const std::filesystem::path folder(pattern);
  Counts total;
  {
    Runner runner(folder);
    int number = 0;
    for (const std::string& file : files) {
      runner.OpenDatabase(++number);
      const Counts counts = RunFile(runner, file, verbose);
      const int run = counts.passed + counts.failed;
      std::printf("%s: %d passed, %d failed, %d skipped (%.1f %% of the records run)\n", file.c_str(), counts.passed,
                  counts.failed, counts.skipped, run > 0 ? 100.0 * counts.passed / run : 0.0);
      total.passed += counts.passed;
      total.failed += counts.failed;
      total.skipped += counts.skipped;
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  std::printf("total: %d passed, %d failed, %d skipped\n", total.passed, total.failed, total.skipped);
  if (min_pass >= 0) return total.passed >= min_pass ? 0 : 1;
  return total.failed == 0 ? 0 : 1;
}
