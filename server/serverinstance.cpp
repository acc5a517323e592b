/*
 * Works out the identity of a server process and the files tied to it. ResolveServerInstance
 * builds a TServerInstance from the executable path, then the entry INI file, then the command
 * line, each later source overriding the earlier one. The lock name, service name and INI section
 * are then derived from that instance. StoreDescriptionOverride writes into the entry INI file and
 * is meant to run only after LockServerInstance has succeeded.
 */
#include "server/serverinstance.h"

#include <sys/stat.h>

#include <cctype>

#include "files/kdbfilenames.h"
#include "frame/kdbstring.h"
#include "platform/inifile.h"
#include "platform/listtext.h"
#include "platform/safefile.h"

namespace kdb {

namespace {

constexpr std::string_view kExeExtension = ".exe";

std::string IniFileName(const std::string& executable_path) {
  return NameWithoutExtension(NameOfPath(executable_path)) + ".ini";
}

std::string ProductFolder(const std::string& base) {
  return base + "/" + std::string(kCompanyName) + "/" + std::string(kProductName);
}

bool FileExists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

std::string TServerInstance::Section() const {
  return Named ? std::string(kServerSection) + "_" + InstanceName : std::string(kServerSection);
}

std::string DefaultInstanceName(const std::string& executable_path) {
  std::string name = NameOfPath(executable_path);
  // The name must be longer than ".exe", so a file named just ".exe" keeps its name; "Srv.EXE"
  // becomes "SRV".
  if (name.size() > kExeExtension.size() &&
      SameText(std::string_view(name).substr(name.size() - kExeExtension.size()), kExeExtension)) {
    name.erase(name.size() - kExeExtension.size());
  }
  return UpperText(name);
}

std::string InstanceLockName(const TServerInstance& instance) {
  std::string name = instance.ExecutablePath;
  // Lower-casing goes byte by byte through unsigned char, so "/opt/Srv" becomes "_opt_srv"; a
  // named instance then appends its name with its case kept.
  for (char& c : name) c = c == '/' ? '_' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (instance.Named) name += instance.InstanceName;
  return name;
}

std::string EntryIniPath(const TPlatformPaths& paths, const std::string& executable_path) {
  const std::string folder = ProductFolder(paths.AppDataFolder());
  CreateFolders(folder);
  return folder + "/" + IniFileName(executable_path);
}

std::string ServerIniPath(const TPlatformPaths& paths, const std::string& executable_path) {
  // A regular file in the product folder beside the executable takes precedence. Only without it
  // is the entry INI path under application data used, and that path also creates its folder.
  const std::string beside = ProductFolder(FolderOfPath(executable_path)) + "/" + IniFileName(executable_path);
  if (FileExists(beside)) return beside;
  return EntryIniPath(paths, executable_path);
}

std::string ServiceNameOf(const std::string& instance_name) {
  std::string name = instance_name;
  for (size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    const bool digit = c >= '0' && c <= '9';
    // A digit is kept only after position 0, so "1ab-c" becomes "_ab_c"; bytes above 127 are
    // replaced too.
    if (!(letter || c == '_' || (digit && i > 0))) name[i] = '_';
  }
  return name;
}

TServerInstance ResolveServerInstance(const TServerCommandLine& command_line, const TPlatformPaths& paths,
                                      const std::string& executable_path) {
  TServerInstance instance;
  instance.ExecutablePath = executable_path;
  instance.InstanceName = DefaultInstanceName(executable_path);
  instance.DisplayName = kDefaultDisplayName;

  TPlatformIniFile entry_ini(EntryIniPath(paths, executable_path));
  // Reads the plain "Server" section even for a named instance, whose name the command line sets
  // just below.
  instance.InstanceName = entry_ini.ReadString(kServerSection, "Server Name", instance.InstanceName);
  instance.DisplayName = DecodeLineBreaks(entry_ini.ReadString(kServerSection, "Server Description", instance.DisplayName));

  if (std::optional<std::string> name = command_line.InstanceName()) {
    instance.InstanceName = *name;
    instance.Named = true;
  }
  instance.Interactive = !command_line.NoInteract();
  instance.Installing = command_line.Install() || command_line.Uninstall();
  instance.DescriptionOverride = command_line.Description();

  // Only a named instance with a non-empty description replaces the display name read from the INI
  // file.
  if (instance.Named && !instance.DescriptionOverride.empty()) instance.DisplayName = instance.DescriptionOverride;
  return instance;
}

std::unique_ptr<TInstanceLock> LockServerInstance(const TServerInstance& instance, const TPlatformPaths& paths) {
  return TInstanceLock::TryAcquire(paths.LockFolder(), InstanceLockName(instance));
}

void StoreDescriptionOverride(const TServerInstance& instance, const TPlatformPaths& paths) {
  if (!instance.Named || instance.DescriptionOverride.empty()) return;
  TPlatformIniFile entry_ini(EntryIniPath(paths, instance.ExecutablePath));
  entry_ini.WriteString(instance.Section(), "Server Description", EncodeLineBreaks(instance.DescriptionOverride));
  entry_ini.UpdateFile(kServerIniMode);
}

}  // namespace kdb
