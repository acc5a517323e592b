/*
 * Turns an error template into a thrown engine exception. EntryOf finds the template's code and
 * text by using the enum value as an index into a compile-time catalogue, FormatErrorText fills
 * the text's placeholders from the arguments, and the RaiseError overloads throw EKDBException
 * with both. EKDBException composes its visible what() text once, at construction, and keeps the
 * bare message, code and position as fields. EKDBError::Wrap copies those fields from an engine
 * exception, or gives any other exception code 9999. The catalogue's order must match the enum
 * exactly, which a static_assert enforces when building.
 */
#include "frame/kdberror.h"

#include <array>
#include <utility>

namespace kdb {

namespace {

// Keeps the enum value beside its code and text only so CatalogueInEnumOrder can prove each entry
// sits at its enum index; lookups go by position and never read this field.
struct TemplateEntry {
  TKDBErrorTemplate which;
  int32_t code;
  const char* text;
};

// The catalogue, in the order of TKDBErrorTemplate (checked at compile time below).
constexpr std::array kCatalogue{
    TemplateEntry{emMetadataIn, 100, "There is an error in the metadata for the %s %s in the %s %s (%s)"},
    TemplateEntry{emMetadata, 100, "There is an error in the metadata for the %s %s (%s)"},
    TemplateEntry{emUpdate, 101, "There was an error updating the %s %s (%s)"},
    TemplateEntry{emSystemObjectIn, 200,
                  "This operation cannot be performed on the system %s %s in the %s %s or any privileges "
                  "granted to it"},
    TemplateEntry{emSystemObject, 200,
                  "This operation cannot be performed on the system %s %s or any privileges granted to it"},
    TemplateEntry{emReferencedInIn, 201,
                  "The %s %s in the %s %s cannot be %s because it is still referenced by the %s %s in the %s "
                  "%s"},
    TemplateEntry{emReferencedIn, 201,
                  "The %s %s in the %s %s cannot be %s because it is still referenced by the %s %s"},
    TemplateEntry{emReferencedByIn, 201,
                  "The %s %s cannot be %s because it is still referenced by the %s %s in the %s %s"},
    TemplateEntry{emReferenced, 201, "The %s %s cannot be %s because it is still referenced by the %s %s"},
    TemplateEntry{emObject, 202, "An error occurred with the %s %s (%s)"},
    TemplateEntry{emLockIn, 300, "Cannot lock the %s %s in the %s %s for %s access"},
    TemplateEntry{emLock, 300, "Cannot lock the %s %s for %s access"},
    TemplateEntry{emUnlockIn, 301, "Cannot unlock the %s %s in the %s %s for %s access"},
    TemplateEntry{emUnlock, 301, "Cannot unlock the %s %s for %s access"},
    TemplateEntry{emExistsIn, 400, "The %s %s already exists in the %s %s"},
    TemplateEntry{emExists, 400, "The %s %s already exists"},
    TemplateEntry{emNotExistsIn, 401, "The %s %s does not exist in the %s %s"},
    TemplateEntry{emNotExists, 401, "The %s %s does not exist"},
    TemplateEntry{emPathNotExists, 401, "The path specified for the %s %s does not exist (%s)"},
    TemplateEntry{emMustBeOpen, 402, "The %s %s must be open in order to perform this operation (%s)"},
    TemplateEntry{emReadOnly, 403, "The %s %s is read-only and this operation cannot be performed (%s)"},
    TemplateEntry{emTransaction, 404, "Transaction error: %s"},
    TemplateEntry{emMaximumIn, 405, "The maximum number of %ss in the %s %s has been reached (%s)"},
    TemplateEntry{emMaximum, 405, "The maximum number of %ss has been reached (%s)"},
    TemplateEntry{emInvalidIdentifierIn, 406, "Invalid %s identifier '%s' in the %s %s"},
    TemplateEntry{emInvalidIdentifier, 406, "Invalid %s identifier '%s'"},
    TemplateEntry{emFull, 407, "The %s %s is full (%s)"},
    TemplateEntry{emMustBeClosed, 408, "The %s %s cannot be open when performing this operation (%s)"},
    TemplateEntry{emConfiguration, 409, "%s"},
    TemplateEntry{emNotLoggedIn, 500, "A user must be logged in in order to perform this operation (%s)"},
    TemplateEntry{emLoginFailed, 501, "Login failed (%s)"},
    TemplateEntry{emAdministratorRequired, 502,
                  "Administrator privileges are required to perform this operation (%s)"},
    TemplateEntry{emPrivilegesRequired, 503,
                  "The current user does not have the proper privileges to perform this operation (%s)"},
    TemplateEntry{emMaximumSessions, 504, "The maximum number of concurrent sessions (%s) has been reached"},
    TemplateEntry{emCannotStart, 505, "The %s %s cannot be started (%s)"},
    TemplateEntry{emCannotStop, 505, "The %s %s cannot be stopped (%s)"},
    TemplateEntry{emSessionLock, 506, "Cannot lock the session manager (ID: %s)"},
    TemplateEntry{emFileManager, 600, "File manager error (%s)"},
    TemplateEntry{emCorrupt, 601, "The %s %s is corrupt (%s)"},
    TemplateEntry{emParse, 700, "An error was found in the %s at line %s and column %s (%s)"},
    TemplateEntry{emDebugger, 701, "Debugger error (%s)"},
    TemplateEntry{emStatement, 900, "An error occurred with the statement at line %s and column %s (%s)"},
    TemplateEntry{emRoutine, 901, "An error occurred with the %s routine at line %s and column %s (%s)"},
    TemplateEntry{emView, 902, "An error occurred with the view %s (%s)"},
    TemplateEntry{emImport, 904, "Error importing the file %s into the %s %s at line %s and column %s (%s)"},
    TemplateEntry{emExport, 905, "Error exporting the %s %s to the file %s (%s)"},
    TemplateEntry{emCursor, 1000, "An error occurred with the cursor %s (%s)"},
    TemplateEntry{emCursorAt, 1000, "An error occurred with the cursor %s at line %s and column %s (%s)"},
    TemplateEntry{emFilter, 1001, "A filter error occurred (%s)"},
    TemplateEntry{emLocate, 1002, "A locate error occurred (%s)"},
    TemplateEntry{emCursorStream, 1003, "An error occurred in the cursor stream (%s)"},
    TemplateEntry{emNotNull, 1004, "The %s %s in the %s %s cannot be NULL"},
    TemplateEntry{emConstraintViolated, 1004, "The %s %s for the %s %s has been violated (%s)"},
    TemplateEntry{emRowLock, 1005, "Cannot lock the row in the %s %s"},
    TemplateEntry{emKeyLockViolated, 1005, "The %s %s for the %s %s has been violated (%s)"},
    TemplateEntry{emRowUnlock, 1006, "Cannot unlock the row in the %s %s"},
    TemplateEntry{emKeyUnlockViolated, 1006, "The %s %s for the %s %s has been violated (%s)"},
    TemplateEntry{emRowDeleted, 1007, "The row has been deleted since last cached for the %s %s"},
    TemplateEntry{emRowModified, 1008, "The row has been modified since last cached for the %s %s"},
    TemplateEntry{emCursorConstraint, 1009,
                  "The cursor is constrained and this row violates the current cursor constraint condition(s)"},
    TemplateEntry{emRowNotVisible, 1010, "The row is no longer visible in the %s %s"},
    TemplateEntry{emValue, 1011, "An error occurred with the %s %s (%s)"},
    TemplateEntry{emCannotConnect, 1100, "A connection to the server at '%s' cannot be established ('%s')"},
    TemplateEntry{emConnectionLost, 1101, "The connection to the server at '%s' has been lost ('%s')"},
    TemplateEntry{emClientConnectionLost, 1102, "The client connection has been lost ('%s')"},
    TemplateEntry{emInvalidRequest, 1103, "An invalid or unknown request was sent to the server"},
    TemplateEntry{emAddressBlocked, 1104, "The IP address %s is blocked"},
    TemplateEntry{emEncryptionRequired, 1105, "An encrypted connection is required"},
    TemplateEntry{emSessionGone, 1107, "The session ID %s is no longer present on the server"},
    TemplateEntry{emSessionNotRemovable, 1108, "The current session ID %s cannot be disconnected or removed"},
    TemplateEntry{emCompress, 1200, "An error occurred while compressing data (%s)"},
    TemplateEntry{emUncompress, 1201, "An error occurred while uncompressing data (%s)"},
    TemplateEntry{emBackup, 1300, "Error backing up the %s %s (%s)"},
    TemplateEntry{emRestore, 1301, "Error restoring the %s %s (%s)"},
    TemplateEntry{emPublish, 1302, "Error publishing the %s %s (%s)"},
    TemplateEntry{emUnpublish, 1303, "Error unpublishing the %s %s (%s)"},
    TemplateEntry{emSaveUpdates, 1304, "Error saving updates for the %s %s (%s)"},
    TemplateEntry{emLoadUpdates, 1305, "Error loading the updates for the %s %s (%s)"},
    TemplateEntry{emStore, 1306, "Error with the %s %s (%s)"},
    TemplateEntry{emCacheUpdates, 1307, "Error caching updates for the cursor %s (%s)"},
    TemplateEntry{emFormatString, 1400, "Error in the format string %s (%s)"},
};

// Fails when any entry's enum value differs from its index. Once every index matches, ending at
// emFormatString fixes the size at emFormatString + 1, so each template from emMetadataIn through
// emFormatString has exactly one entry.
constexpr bool CatalogueInEnumOrder() {
  for (size_t i = 0; i < kCatalogue.size(); ++i) {
    if (static_cast<size_t>(kCatalogue[i].which) != i) return false;
  }
  return kCatalogue.back().which == emFormatString;
}
// A template inserted into the enum without a matching entry shifts every later value, so the loop
// above fails and the build stops instead of giving wrong texts.
static_assert(CatalogueInEnumOrder(), "the catalogue must list every template in enum order");

// std::array::at throws std::out_of_range for a value outside the catalogue, such as an integer
// cast to the enum, instead of reading past the array.
const TemplateEntry& EntryOf(TKDBErrorTemplate which) { return kCatalogue.at(static_cast<size_t>(which)); }

}  // namespace

// Delegates with line and column 0, the values for an error without a position, so both
// constructors compose the text the same way.
EKDBException::EKDBException(int32_t code, const std::string& message)
    : EKDBException(code, 0, 0, message) {}

// what() gets the composed text while message_ keeps the bare one: for code 401 and 'The table X
// does not exist', ErrorMessage returns that sentence alone and what() returns it after a prefix
// ending in '#401 '.
EKDBException::EKDBException(int32_t code, int32_t line, int32_t column, const std::string& message)
    : std::runtime_error(ComposeMessage(code, message)),
      code_(code),
      message_(message),
      line_(line),
      column_(column) {}

// Codes of 0 or below and codes above 9999 leave the message unchanged; 9999 itself gets the
// prefix, which is the literal text, the decimal code and one space.
std::string EKDBException::ComposeMessage(int32_t code, const std::string& message) {
  if (code < 1 || code > kNonEngineErrorCode) return message;
  return "KestrelDB Error #" + std::to_string(code) + " " + message;
}

// Private, so an EKDBError is only made through Wrap; visible becomes what() and message the bare
// text.
EKDBError::EKDBError(const std::string& visible, int32_t code, std::string message, int32_t line,
                     int32_t column)
    : std::runtime_error(visible), code_(code), message_(std::move(message)), line_(line), column_(column) {}

EKDBError EKDBError::Wrap(const std::exception& source) {
  // dynamic_cast on a pointer yields null rather than throwing when the source is another type,
  // and classes derived from EKDBException also match. EKDBAbortException and EKDBSocketException
  // derive only from std::runtime_error, so they take the fallback below.
  if (const auto* engine = dynamic_cast<const EKDBException*>(&source)) {
    return EKDBError(engine->what(), engine->ErrorCode(), engine->ErrorMessage(), engine->ErrorLine(),
                     engine->ErrorColumn());
  }
  // The fallback sets code 9999 without going through ComposeMessage, so its visible text has no
  // prefix even though 9999 lies within 1..9999, and it has no position.
  return EKDBError(source.what(), kNonEngineErrorCode, source.what(), 0, 0);
}

// Several templates share a code, e.g. emExistsIn and emExists both give 400, so a code does not
// identify its template.
int32_t ErrorCodeOf(TKDBErrorTemplate which) { return EntryOf(which).code; }

// Copies the text byte by byte and replaces only the exact pair '%s'. emExists with {'table',
// 'Orders'} gives 'The table Orders already exists'; in emMaximum the 's' after the first
// placeholder stays, so {'session', 'limit'} gives 'The maximum number of sessions has been
// reached (limit)'.
std::string FormatErrorText(TKDBErrorTemplate which, std::initializer_list<TKDBErrorArg> args) {
  const std::string_view text = EntryOf(which).text;
  std::string result;
  result.reserve(text.size() + 64);
  auto next_arg = args.begin();
  for (size_t i = 0; i < text.size(); ++i) {
    // A '%' not followed by 's', including one at the very end, is copied as an ordinary
    // character; the bound check keeps the look-ahead inside the text.
    if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == 's') {
      // After the arguments run out, each remaining placeholder adds nothing, and the ++i skips
      // its 's' either way, so no '%s' survives into the result.
      if (next_arg != args.end()) result += (next_arg++)->Text();
      ++i;
    } else {
      result += text[i];
    }
  }
  return result;
}

// Uses the position-free constructor, so ErrorLine and ErrorColumn report 0.
void RaiseError(TKDBErrorTemplate which, std::initializer_list<TKDBErrorArg> args) {
  throw EKDBException(ErrorCodeOf(which), FormatErrorText(which, args));
}

void RaiseError(TKDBErrorTemplate which, int32_t line, int32_t column, std::initializer_list<TKDBErrorArg> args) {
  throw EKDBException(ErrorCodeOf(which), line, column, FormatErrorText(which, args));
}

// The message is used as is; the constructor still adds the prefix when the code is within
// 1..9999.
void RaiseCodedError(int32_t code, const std::string& message) { throw EKDBException(code, message); }

}  // namespace kdb
