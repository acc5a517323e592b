/*
 * Turns the command line into TShellOptions in one pass. --check and a lone --help are recognized
 * only as the first argument. Every other argument goes through a loop that sorts it into an
 * option with a value or a flag, takes the value and stores it. The loop also tracks whether a
 * mode and any remote-only option were seen. CheckCombination then rejects what no single option
 * can show wrong, and ParseNumber bounds the numeric values.
 */
#include "options.h"

#include <charconv>
#include <cstring>
#include <string_view>

namespace kdb::tools {

namespace {

constexpr const char* kHelp =
    "kdbsql: the SQL shell of KestrelDB\n"
    "\n"
    "usage:\n"
    "  kdbsql --local FOLDER [options]     work on the configuration in FOLDER (created when missing)\n"
    "  kdbsql --host HOST [options]        work through a server (QDBServer) at HOST\n"
    "  kdbsql --check [FILE...]            parse the statements of the files (\"-\" or none: standard\n"
    "                                      input) without running them; exit 1 when any fails\n"
    "  kdbsql --help                       this text\n"
    "\n"
    "options:\n"
    "  --port N           the server's port (default 12010)\n"
    "  --encrypt          encrypt the whole conversation with the server; the key is the engine's\n"
    "                     default unless KDBSQL_ENCRYPTION_PASSWORD names the server's\n"
    "  --compress 0-9     compress messages to and from the server at this level (default 0: none)\n"
    "  --user NAME        log in as NAME (default Administrator)\n"
    "  --database NAME    the database statements run in (default Configuration)\n"
    "  --csv              print result rows as CSV: a header line of column names, values with a\n"
    "                     comma, quote or line break quoted, NULL as an empty field\n"
    "  --plan             print the plan of each statement before its rows\n"
    "  -e SQL             run the statements of SQL (may be repeated) and end\n"
    "  -f FILE            run the statements of FILE (\"-\": standard input) and end\n"
    "\n"
    "Without -e or -f the shell reads statements from the terminal (with line editing and a history\n"
    "kept in ~/.kdbsql_history, readable only by you), or from standard input when that is not a\n"
    "terminal. A statement ends with \";\" outside strings, comments and BEGIN ... END bodies; lines\n"
    "of an unfinished statement show the prompt \"   ...> \". Commands typed on a line of their own:\n"
    "  \\help, \\?, .help    this list        \\quit, \\q, .quit, .exit    end the shell\n"
    "\n"
    "Password: asked for without echo when standard input is a terminal and the environment has no\n"
    "KDBSQL_PASSWORD; otherwise taken from KDBSQL_PASSWORD. It is never an argument (other users see\n"
    "the arguments of every process), never shown, logged or written to the history.\n"
    "\n"
    "Output: status and log texts of the engine as they arrive; after each statement the rows it\n"
    "affected and the time it took; failures as \"Error <code>: <message>\" on standard error.\n"
    "A query's rows are printed as they are fetched: as an aligned table with the column names,\n"
    "NULL shown as NULL and a closing \"(<n> rows)\" line when standard output is a terminal, else\n"
    "one tab-separated line per row (NULL as \\N; tab, line break and backslash escaped), or as CSV\n"
    "with --csv.\n"
    "With -e, -f or piped input the shell stops at the first failing statement.\n"
    "\n"
    "Exit status: 0 when everything ran, 1 when a statement, the connection or the login failed,\n"
    "2 on a usage error.\n";

// from_chars must consume the whole text, so "80x", "" and "+80" fail (it takes no plus sign);
// values outside low..high or outside int32_t fail too, e.g. "70000" for the port, and *value is
// left untouched on failure.
bool ParseNumber(std::string_view text, int32_t low, int32_t high, int32_t* value) {
  int32_t parsed = 0;
  const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  if (failure != std::errc() || end != text.data() + text.size() || parsed < low || parsed > high) return false;
  *value = parsed;
  return true;
}

// Checks the combination of options once all are read.
bool CheckCombination(const TShellOptions& options, bool saw_remote_option, std::string* error) {
  // If mode is still smHelp, neither --local nor --host was given, because a lone --help returned
  // earlier.
  if (options.mode == smHelp) {
    *error = "either --local FOLDER or --host HOST is required";
    return false;
  }
  // Any of --port, --encrypt or --compress counts, even one that repeats a default value.
  if (options.mode == smLocal && saw_remote_option) {
    *error = "--port, --encrypt and --compress apply to --host only";
    return false;
  }
  // An empty -e still adds an entry to commands, so it conflicts with -f too.
  if (!options.commands.empty() && !options.script.empty()) {
    *error = "-e and -f cannot be used together";
    return false;
  }
  return true;
}

}  // namespace

bool ParseShellOptions(int argc, char** argv, TShellOptions* options, std::string* error) {
  *options = TShellOptions();
  // Every later argument becomes a file name, even one that looks like an option; with none,
  // check_files stays empty.
  if (argc >= 2 && std::strcmp(argv[1], "--check") == 0) {
    options->mode = smCheck;
    for (int i = 2; i < argc; ++i) options->check_files.emplace_back(argv[i]);
    return true;
  }
  // --help together with other arguments is not caught here; the loop then reports it as an
  // unknown option.
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) return true;
  bool saw_remote_option = false;
  bool saw_mode = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view option = argv[i];
    const bool takes_value = option == "--local" || option == "--host" || option == "--port" ||
                             option == "--compress" || option == "--user" || option == "--database" ||
                             option == "-e" || option == "-f";
    if (!takes_value && option != "--encrypt" && option != "--csv" && option != "--plan") {
      *error = "unknown option " + std::string(option);
      return false;
    }
    if (takes_value && i + 1 >= argc) {
      *error = std::string(option) + " needs a value";
      return false;
    }
    // The value is the next argument whatever it looks like, so "--user --csv" makes the user
    // "--csv".
    const std::string value = takes_value ? argv[++i] : "";
    // Only -e may have an empty value: "-e ''" adds an empty command, while "--user ''" is an
    // error.
    if (takes_value && value.empty() && option != "-e") {
      *error = std::string(option) + " needs a value";
      return false;
    }
    if (option == "--local" || option == "--host") {
      // A second --local or --host is refused; saw_mode is needed because mode starts as smHelp,
      // which shows neither.
      if (saw_mode) {
        *error = "give one of --local and --host, once";
        return false;
      }
      saw_mode = true;
      options->mode = option == "--local" ? smLocal : smRemote;
      (option == "--local" ? options->local_folder : options->host) = value;
    } else if (option == "--port") {
      saw_remote_option = true;
      // The port must be 1 to 65535; --compress below takes 0 to 9.
      if (!ParseNumber(value, 1, 65535, &options->port)) {
        *error = "--port needs a number from 1 to 65535";
        return false;
      }
    } else if (option == "--compress") {
      saw_remote_option = true;
      if (!ParseNumber(value, 0, 9, &options->compression)) {
        *error = "--compress needs a level from 0 to 9";
        return false;
      }
    } else if (option == "--encrypt") {
      saw_remote_option = true;
      options->encrypt = true;
    } else if (option == "--csv") {
      options->csv = true;
    } else if (option == "--plan") {
      options->plan = true;
    } else if (option == "--user") {
      options->user = value;
    } else if (option == "--database") {
      options->database = value;
    } else if (option == "-e") {
      // Each -e is appended, so repeated -e texts run in the order given.
      options->commands.push_back(value);
    } else if (!options->script.empty()) {
      *error = "-f may be given once";
      return false;
    } else {
      // "-f -" selects standard input; a second -f fails above even when its value is the same.
      options->script = value;
    }
  }
  // The combination rules run only after every argument is read, so option order does not matter:
  // --port may come before --host.
  return CheckCombination(*options, saw_remote_option, error);
}

const char* ShellHelpText() { return kHelp; }

}  // namespace kdb::tools
