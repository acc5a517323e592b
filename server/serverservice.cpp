#include "server/serverservice.h"

#include <unistd.h>

#include <cerrno>

#include "platform/platformerror.h"
#include "platform/safefile.h"

namespace kdb {

namespace {

// One word of a unit's command line: quoted, with "\" and '"' escaped, "%" and "$" doubled so that the
// service manager takes neither for a specifier or a variable.
std::string UnitWord(const std::string& word) {
  std::string result = "\"";
  for (const char c : word) {
    if (c == '\\' || c == '"') result += '\\';
    if (c == '%' || c == '$') result += c;
    if (c == '\r' || c == '\n') {
      result += ' ';
      continue;
    }
    result += c;
  }
  return result + "\"";
}

// A one-line setting value: line breaks become blanks and "%" is doubled.
std::string UnitValue(const std::string& text) {
  std::string result;
  for (const char c : text) {
    if (c == '\r' || c == '\n') {
      if (!result.empty() && result.back() != ' ') result += ' ';
      continue;
    }
    if (c == '%') result += '%';
    result += c;
  }
  return result;
}

}  // namespace

std::string ServiceUnitPath(const TServerInstance& instance, const TPlatformPaths& paths) {
  return paths.UnitFolder() + "/" + ServiceNameOf(instance.InstanceName) + ".service";
}

std::string ServiceUnitText(const TServerInstance& instance, const TPlatformPaths& paths) {
  std::string command = UnitWord(instance.ExecutablePath);
  if (instance.Named) command += " " + UnitWord("/" + std::string(kSwitchInstance) + "=" + instance.InstanceName);
  std::string text = "[Unit]\nDescription=" + UnitValue(instance.DisplayName) + "\nAfter=network.target\n\n";
  text += "[Service]\nType=notify\nExecStart=" + command + "\n";
  if (!paths.Root().empty()) text += "Environment=" + UnitWord("QUILLON_ROOT=" + paths.Root()) + "\n";
  // A user's own service manager has no multi-user target; its units start with the default one.
  text += std::string("\n[Install]\nWantedBy=") + (paths.UserFolders() ? "default.target" : "multi-user.target") + "\n";
  return text;
}

void InstallService(const TServerInstance& instance, const TPlatformPaths& paths) {
  CreateFolders(paths.UnitFolder());
  WriteFileSafely(ServiceUnitPath(instance, paths), ServiceUnitText(instance, paths), 0644);
}

bool UninstallService(const TServerInstance& instance, const TPlatformPaths& paths) {
  const std::string path = ServiceUnitPath(instance, paths);
  if (unlink(path.c_str()) == 0) return true;
  if (errno == ENOENT) return false;
  RaisePlatformError("Cannot remove the file", path, errno);
}

}  // namespace kdb
