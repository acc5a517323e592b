// One event of the engine log, the bytes of its 512-byte slot, and the names the log shows.
//
// Slot layout (little-endian, fields back to back from the start of the slot):
//     0    i32     category: 0 information, 1 warning, 2 error
//     4    i32     function: the operation that logged the event (LogFunctionName)
//     8    i32     error code, 0 when none
//    12    string  description, at most 300 characters
//          i64     time of the event (engine timestamp)
//          i64     release of the writing engine (fixed point, 2.11 is 21100)
//          i32     build of the writing engine
//          string  product type, at most 10 characters
//          string  user, at most 30
//          string  process, at most 30
//          i32     thread id
//          i32     session id
//          string  session name, at most 30
//          string  session description, at most 60
//          string  client address, at most 16
//          u8      encrypted connection (1 or 0)
// A string is a signed 32-bit length followed by that many single-byte characters. Every text is cut
// to its maximum before it is written, and the whole record is then padded with zeros or cut to
// exactly 512 bytes. With every text at its maximum the record would need 545 bytes, so the tail of
// such a record (part of the session description, the address and the encrypted flag) is lost; the
// reader never looks beyond the slot and reads what is missing as empty, 0 or false.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "frame/kdbcommon/kdbmemorystream.h"

namespace kdb {

// Log categories, one bit each, as the engine setting that selects them holds them.
enum TKDBLogCategory : uint8_t { lcInformation = 1, lcWarning = 2, lcError = 4 };
inline constexpr uint8_t kAllLogCategories = lcInformation | lcWarning | lcError;

inline constexpr int32_t kLogSlotSize = 512;

// Longest text each field keeps.
inline constexpr int32_t kLogDescriptionMax = 300;
inline constexpr int32_t kLogProductTypeMax = 10;
inline constexpr int32_t kLogUserMax = 30;
inline constexpr int32_t kLogProcessMax = 30;
inline constexpr int32_t kLogSessionNameMax = 30;
inline constexpr int32_t kLogSessionDescriptionMax = 60;
inline constexpr int32_t kLogIPAddressMax = 16;

// Operations that log events are numbered 0..kLogFunctionCount - 1.
inline constexpr int32_t kLogFunctionCount = 188;

struct TKDBLogEvent {
  TKDBLogCategory category = lcInformation;
  int32_t function = 0;
  int32_t error_code = 0;
  std::string description;
  int64_t log_timestamp = 0;
  int64_t version = 0;
  int32_t build = 0;
  std::string product_type;
  std::string user;
  std::string process;
  int32_t thread_id = 0;
  int32_t session_id = 0;
  std::string session_name;
  std::string session_description;
  std::string ip_address;
  bool encrypted = false;

  bool operator==(const TKDBLogEvent&) const = default;
};

// The stored number of a category: 0 information, 1 warning, 2 for lcError and for any value that is
// not a single known category.
int32_t LogCategoryNumber(TKDBLogCategory category);
// The category of a stored number: 0 information, 1 warning, anything else error.
TKDBLogCategory LogCategoryOfNumber(int32_t number);
// "Information", "Warning", "Error"; "" for a value that is not a single known category.
std::string_view LogCategoryName(TKDBLogCategory category);

// The 188 operation names, indexed by function number ("None", "Open Session", ...).
std::span<const std::string_view> LogFunctionNames();
// The name of a function number; "" outside 0..kLogFunctionCount - 1.
std::string_view LogFunctionName(int32_t function);
// The number of a name, ignoring the case of ASCII letters; -1 when no operation has that name.
int32_t LogFunctionNumber(std::string_view name);

// Replaces the content of `record` with the event's slot: exactly kLogSlotSize bytes, position at 0.
// requires: `record` owns its memory.
void EncodeLogEvent(const TKDBLogEvent& event, TKDBMemoryStream& record);
// Parses an event from the position of `record` (normally a stream wrapping one slot); reads never
// go past the stream's size. Texts longer than their maximum are returned as stored.
TKDBLogEvent DecodeLogEvent(TKDBMemoryStream& record);

}  // namespace kdb
