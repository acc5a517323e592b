// Engine errors: the exception kinds every layer raises and the catalogue of coded message templates.
//
// Every failure of the engine is an EKDBException carrying a stable numeric code. Callers and the wire
// protocol rely on the code; the text is composed from the catalogue below so that the same failure
// always reads the same. The visible message of codes 1..9999 starts with "KestrelDB Error #<code> ".
#pragma once

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

namespace kdb {

// The engine's coded failure. Line and column are 1-based positions in SQL or script text, 0 when the
// error has no position.
class EKDBException : public std::runtime_error {
 public:
  EKDBException(int32_t code, const std::string& message);
  EKDBException(int32_t code, int32_t line, int32_t column, const std::string& message);

  int32_t ErrorCode() const { return code_; }
  const std::string& ErrorMessage() const { return message_; }
  int32_t ErrorLine() const { return line_; }
  int32_t ErrorColumn() const { return column_; }

  // The visible text for a code and a bare message: the prefix for codes 1..9999, else the message.
  static std::string ComposeMessage(int32_t code, const std::string& message);

 private:
  int32_t code_;
  std::string message_;
  int32_t line_;
  int32_t column_;
};

// An operation abandoned rather than failed (an invalid backup file, a cancelled reconnection).
class EKDBAbortException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Raised by the socket layer with a plain text; the communication layer turns it into 1100..1102.
class EKDBSocketException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The component layer's view of any failure escaping an engine call: the four fields of an engine
// exception, or code 9999 and the message of any other exception.
class EKDBError : public std::runtime_error {
 public:
  static EKDBError Wrap(const std::exception& source);

  int32_t ErrorCode() const { return code_; }
  const std::string& ErrorMessage() const { return message_; }
  int32_t ErrorLine() const { return line_; }
  int32_t ErrorColumn() const { return column_; }

 private:
  EKDBError(const std::string& visible, int32_t code, std::string message, int32_t line, int32_t column);

  int32_t code_;
  std::string message_;
  int32_t line_;
  int32_t column_;
};

// Code used for any failure that is not an engine exception.
inline constexpr int32_t kNonEngineErrorCode = 9999;

// Every message template of the catalogue. Where a code has a form with a container and one without,
// the "In" entry is the form with the container.
enum TKDBErrorTemplate {
  emMetadataIn,            // 100
  emMetadata,              // 100
  emUpdate,                // 101
  emSystemObjectIn,        // 200
  emSystemObject,          // 200
  emReferencedInIn,        // 201 (the object and its dependent each in a container)
  emReferencedIn,          // 201 (the object in a container)
  emReferencedByIn,        // 201 (the dependent in a container)
  emReferenced,            // 201
  emObject,                // 202
  emLockIn,                // 300
  emLock,                  // 300
  emUnlockIn,              // 301
  emUnlock,                // 301
  emExistsIn,              // 400
  emExists,                // 400
  emNotExistsIn,           // 401
  emNotExists,             // 401
  emPathNotExists,         // 401
  emMustBeOpen,            // 402
  emReadOnly,              // 403
  emTransaction,           // 404
  emMaximumIn,             // 405
  emMaximum,               // 405
  emInvalidIdentifierIn,   // 406
  emInvalidIdentifier,     // 406
  emFull,                  // 407
  emMustBeClosed,          // 408
  emConfiguration,         // 409 (the caller supplies the whole message)
  emNotLoggedIn,           // 500
  emLoginFailed,           // 501
  emAdministratorRequired, // 502
  emPrivilegesRequired,    // 503
  emMaximumSessions,       // 504
  emCannotStart,           // 505
  emCannotStop,            // 505
  emSessionLock,           // 506
  emFileManager,           // 600
  emCorrupt,               // 601
  emParse,                 // 700
  emDebugger,              // 701
  emStatement,             // 900
  emRoutine,               // 901
  emView,                  // 902
  emImport,                // 904
  emExport,                // 905
  emCursor,                // 1000
  emCursorAt,              // 1000
  emFilter,                // 1001
  emLocate,                // 1002
  emCursorStream,          // 1003
  emNotNull,               // 1004
  emConstraintViolated,    // 1004
  emRowLock,               // 1005
  emKeyLockViolated,       // 1005
  emRowUnlock,             // 1006
  emKeyUnlockViolated,     // 1006
  emRowDeleted,            // 1007
  emRowModified,           // 1008
  emCursorConstraint,      // 1009
  emRowNotVisible,         // 1010
  emValue,                 // 1011
  emCannotConnect,         // 1100
  emConnectionLost,        // 1101
  emClientConnectionLost,  // 1102
  emInvalidRequest,        // 1103
  emAddressBlocked,        // 1104
  emEncryptionRequired,    // 1105
  emSessionGone,           // 1107
  emSessionNotRemovable,   // 1108
  emCompress,              // 1200
  emUncompress,            // 1201
  emBackup,                // 1300
  emRestore,               // 1301
  emPublish,               // 1302
  emUnpublish,             // 1303
  emSaveUpdates,           // 1304
  emLoadUpdates,           // 1305
  emStore,                 // 1306
  emCacheUpdates,          // 1307
  emFormatString,          // 1400
};

// One argument of a template: a text, or a number shown in decimal.
class TKDBErrorArg {
 public:
  TKDBErrorArg(std::string_view text) : text_(text) {}
  TKDBErrorArg(const char* text) : text_(text) {}
  TKDBErrorArg(const std::string& text) : text_(text) {}
  template <typename T>
    requires std::is_integral_v<T>
  TKDBErrorArg(T number) : text_(std::to_string(number)) {}

  const std::string& Text() const { return text_; }

 private:
  std::string text_;
};

// The code that a template is raised with.
int32_t ErrorCodeOf(TKDBErrorTemplate which);

// Fills the template's "%s" placeholders in order with the arguments. Missing arguments leave the
// remaining placeholders empty; surplus arguments are ignored.
std::string FormatErrorText(TKDBErrorTemplate which, std::initializer_list<TKDBErrorArg> args);

// Throws EKDBException with the template's code and its filled text.
[[noreturn]] void RaiseError(TKDBErrorTemplate which, std::initializer_list<TKDBErrorArg> args);
// The same with a position in SQL or script text.
[[noreturn]] void RaiseError(TKDBErrorTemplate which, int32_t line, int32_t column,
                             std::initializer_list<TKDBErrorArg> args);
// Throws EKDBException with a code and a ready message (a received error, or a code whose whole text
// the caller composes). A name of its own keeps calls with a template and one text unambiguous.
[[noreturn]] void RaiseCodedError(int32_t code, const std::string& message);

// Reasons that several layers put into the "(%s)" of a template.
inline constexpr std::string_view kReasonRepairRequired =
    "A write operation did not complete and a repair is required";
inline constexpr std::string_view kReasonFileReadOnly = "The file is read-only";

}  // namespace kdb
