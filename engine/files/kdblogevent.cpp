// The log event record: category and function names, and the slot encoding.
#include "files/kdblogevent.h"

#include <algorithm>
#include <array>

#include "frame/kdbstring.h"

namespace kdb {

namespace {

// A name's position in this table is the function number stored in every slot, so inserting or
// reordering entries changes the meaning of all existing log records. The declared size ties the
// table to kLogFunctionCount.
constexpr std::array<std::string_view, kLogFunctionCount> kFunctionNames = {
    "None", "Open Session", "Connect Session", "Login to Session", "Logout from Session", "Reconnect Session",
    "Disconnect Session", "Close Session", "Create Module", "Alter Module", "Drop Module", "Rename Module",
    "Create Database", "Alter Database", "Drop Database", "Open Database", "Close Database",
    "Rename Database", "Open Store", "Close Store", "Start Transaction", "Commit Transaction",
    "Rollback Transaction", "Set Migrator", "Backup Database", "Set Backups Store", "Restore Database",
    "Migrate Database", "Publish Database", "Unpublish Database", "Save Database Updates",
    "Set Updates Store", "Load Database Updates", "Create User", "Alter User", "Drop User", "Rename User",
    "Create Role", "Alter Role", "Drop Role", "Rename Role", "Grant Privilege(s)", "Revoke Privilege(s)",
    "Grant Role(s)", "Revoke Role(s)", "Create Job", "Alter Job", "Drop Job", "Prepare Job", "Execute Job",
    "Rename Job", "Create Text Filter", "Alter Text Filter", "Drop Text Filter", "Rename Text Filter",
    "Create Word Generator", "Alter Word Generator", "Drop Word Generator", "Rename Word Generator",
    "Create Migrator", "Alter Migrator", "Drop Migrator", "Rename Migrator", "Verify Table", "Create Table",
    "Alter Table", "Drop Table", "Open Table", "Repair Table", "Optimize Table", "Import Table from File",
    "Export Table to File", "Rename Table", "Create View", "Alter View", "Drop View", "Open View",
    "Rename View", "Create Index", "Alter Index", "Drop Index", "Rename Index", "Create Trigger",
    "Alter Trigger", "Drop Trigger", "Execute Trigger", "Rename Trigger", "Enable Trigger", "Disable Trigger",
    "Create Function", "Alter Function", "Drop Function", "Rename Function", "Create Procedure",
    "Alter Procedure", "Drop Procedure", "Rename Procedure", "Refresh Cursor", "Flush Cursor", "Copy Cursor",
    "Empty Cursor", "Free Cursor", "Read BLOB", "Write BLOB", "Set Active Index", "First Row", "Last Row",
    "Next Row", "Prior Row", "Set to Sequence #", "Set to Row #", "Set to Row Values", "Set to Row Bookmark",
    "Locate Row", "Find Row by Key", "Set Range", "Cancel Range", "Create Filter", "Drop Filter",
    "Activate Filter", "Deactivate Filter", "Set Sequence Range", "Cancel Sequence Range", "Lock Row",
    "Unlock Row", "Unlock All Rows", "Initialize Row", "Get Current Row", "Insert Row", "Update Row",
    "Delete Row", "Cancel Row", "Load From Stream", "Save To Stream", "Start Cached Updates",
    "Apply Cached Updates", "Cancel Cached Updates", "Prepare Statement", "Execute Statement",
    "Free Statement", "Prepare Procedure", "Execute Procedure", "Free Procedure", "Get Server Name",
    "Get Server Description", "Get Server Date/Time", "Get Server UTC Date/Time", "Start Server",
    "Stop Server", "Check for Dead Server Sessions", "Prepare Script", "Execute Script", "Free Script",
    "Debug Script", "Get Script Cursor", "Set Script Breakpoint", "Script Breakpoint",
    "Remove Script Breakpoint", "Pause Script", "Step Over Script", "Step Into Script", "Resume Script",
    "Stop Script", "Get Script Variable Names", "Get Script Variable Data", "Set Files Store",
    "List Store Files", "Begin Reading File from Store", "Read File from Store",
    "Cancel Reading File from Store", "End Reading File from Store", "Begin Writing File to Store",
    "Write File to Store", "Cancel Writing File to Store", "End Writing File to Store", "Copy File in Store",
    "Rename File in Store", "Delete File in Store", "Save File in Store to Stream",
    "Save Stream to File in Store", "Create Store", "Alter Store", "Drop Store", "Rename Store",
    "Ping Server", "Login Callback Response", "General Callback Response", "User-Defined Request",
};

// substr keeps the whole text when it is shorter than max_length. For example, a 12-character user
// is written whole, while a 45-character one keeps its first 30. The cut counts bytes, not the
// characters of a multibyte encoding.
void WriteCut(TKDBMemoryStream& record, std::string_view text, int32_t max_length) {
  record.WriteString(text.substr(0, static_cast<size_t>(max_length)));
}

}  // namespace

// Turns the bit-valued enum into the stored 0..2 numbers. The default branch also takes masks such
// as lcInformation | lcWarning (3), which are stored as 2 like lcError.
int32_t LogCategoryNumber(TKDBLogCategory category) {
  switch (category) {
    case lcInformation:
      return 0;
    case lcWarning:
      return 1;
    default:
      return 2;
  }
}

// Any number other than 0 or 1 decodes as lcError, including negative or damaged values, so
// decoding always yields one of the three named categories.
TKDBLogCategory LogCategoryOfNumber(int32_t number) {
  switch (number) {
    case 0:
      return lcInformation;
    case 1:
      return lcWarning;
    default:
      return lcError;
  }
}

// The trailing return is reached only for values that match no case, such as a combined mask; the
// three named categories return inside the switch.
std::string_view LogCategoryName(TKDBLogCategory category) {
  switch (category) {
    case lcInformation:
      return "Information";
    case lcWarning:
      return "Warning";
    case lcError:
      return "Error";
  }
  return "";
}

// The span views the static table, so it stays valid for the whole program.
std::span<const std::string_view> LogFunctionNames() { return kFunctionNames; }

// The range check comes before indexing. For example, 187 gives the last entry, while 188 or -1
// give "" instead of reading outside the array.
std::string_view LogFunctionName(int32_t function) {
  if (function < 0 || function >= kLogFunctionCount) return "";
  return kFunctionNames[static_cast<size_t>(function)];
}

// A linear scan with SameText that returns the index of the first matching entry, so "open
// session" gives 1; the end iterator becomes -1.
int32_t LogFunctionNumber(std::string_view name) {
  const auto found = std::find_if(kFunctionNames.begin(), kFunctionNames.end(),
                                  [name](std::string_view candidate) { return SameText(candidate, name); });
  return found == kFunctionNames.end() ? -1 : static_cast<int32_t>(found - kFunctionNames.begin());
}

// The order of these writes is the slot layout. DecodeLogEvent must read the same fields in the
// same order, or every stored slot is misread.
void EncodeLogEvent(const TKDBLogEvent& event, TKDBMemoryStream& record) {
  // Emptying the reused stream first makes the final SetSize pad with zeros; otherwise bytes of a
  // previously encoded, longer event would remain behind this one.
  record.SetSize(0);
  // The stored value is 0..2, not the enum's bit value.
  record.WriteInt32(LogCategoryNumber(event.category));
  record.WriteInt32(event.function);
  record.WriteInt32(event.error_code);
  // The description takes at most 4 + 300 bytes, so with a full description it ends at offset 316.
  WriteCut(record, event.description, kLogDescriptionMax);
  record.WriteInt64(event.log_timestamp);
  record.WriteInt64(event.version);
  record.WriteInt32(event.build);
  WriteCut(record, event.product_type, kLogProductTypeMax);
  WriteCut(record, event.user, kLogUserMax);
  WriteCut(record, event.process, kLogProcessMax);
  record.WriteInt32(event.thread_id);
  record.WriteInt32(event.session_id);
  WriteCut(record, event.session_name, kLogSessionNameMax);
  WriteCut(record, event.session_description, kLogSessionDescriptionMax);
  WriteCut(record, event.ip_address, kLogIPAddressMax);
  record.WriteBoolean(event.encrypted);
  // Zero padding or the cut of an overlong record; growing exposes zero bytes only.
  record.SetSize(kLogSlotSize);
  // Rewinding leaves the stream ready for reading from the start; the writer takes Data() and
  // writes exactly kLogSlotSize bytes.
  record.SetPosition(0);
}

// The category number passes through LogCategoryOfNumber, so a damaged value still gives a valid
// category. The function number is returned as stored and may lie outside the name table, for
// which LogFunctionName returns "".
TKDBLogEvent DecodeLogEvent(TKDBMemoryStream& record) {
  TKDBLogEvent event;
  event.category = LogCategoryOfNumber(record.ReadInt32());
  event.function = record.ReadInt32();
  event.error_code = record.ReadInt32();
  event.description = record.ReadString();
  event.log_timestamp = record.ReadInt64();
  event.version = record.ReadInt64();
  event.build = record.ReadInt32();
  event.product_type = record.ReadString();
  event.user = record.ReadString();
  event.process = record.ReadString();
  event.thread_id = record.ReadInt32();
  event.session_id = record.ReadInt32();
  event.session_name = record.ReadString();
  event.session_description = record.ReadString();
  event.ip_address = record.ReadString();
  // This is the last field, and the first one lost when an overlong record was cut at the slot
  // size.
  event.encrypted = record.ReadBoolean();
  return event;
}

}  // namespace kdb
