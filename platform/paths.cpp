/*
 * Works out where settings, data, lock files and service units live: either below the root taken
 * from QUILLON_ROOT, or in the user's XDG folders. OfProcess reads the environment into a
 * TPlatformEnvironment and asks MachineFoldersWritable whether the machine folders below that root
 * can be written. It then passes both to the constructor, which computes every folder once; the
 * accessors only return them. MachineFoldersWritable builds a machine-mode TPlatformPaths of its
 * own to learn which folders to probe.
 */
#include "platform/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "files/kdbfilenames.h"
#include "platform/platformerror.h"
#include "platform/safefile.h"

namespace kdb {

namespace {

constexpr std::string_view kKeyStoreFileName = "machine.keys";
constexpr std::string_view kMachineConfigFolder = "/etc/quillon";
constexpr std::string_view kMachineAppDataFolder = "/var/lib";
constexpr std::string_view kMachineLockFolder = "/run/lock";
constexpr std::string_view kMachineUnitFolder = "/etc/systemd/system";

std::string EnvironmentValue(const char* name) {
  const char* value = std::getenv(name);
  // An unset variable and an empty one both come back as "", so callers cannot tell them apart.
  return value == nullptr ? std::string() : std::string(value);
}

std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// An XDG folder: the variable when it holds an absolute path, else `fallback`.
std::string XdgFolder(const std::string& value, const std::string& fallback) {
  // An empty or relative value falls back; the fallback is returned as given, without trimming.
  if (!value.empty() && value.front() == '/') return WithoutTrailingSlashes(value);
  return fallback;
}

// The nearest existing folder at or above `path`.
std::string NearestExisting(std::string path) {
  struct stat info {};
  while (stat(path.c_str(), &info) != 0 && path != "/" && path != ".") path = FolderOfPath(path);
  return path;
}

}  // namespace

TPlatformEnvironment TPlatformEnvironment::OfProcess() {
  TPlatformEnvironment environment;
  environment.Root = EnvironmentValue("QUILLON_ROOT");
  environment.Home = EnvironmentValue("HOME");
  environment.XdgConfigHome = EnvironmentValue("XDG_CONFIG_HOME");
  environment.XdgDataHome = EnvironmentValue("XDG_DATA_HOME");
  environment.XdgRuntimeDir = EnvironmentValue("XDG_RUNTIME_DIR");
  return environment;
}

TPlatformPaths::TPlatformPaths(const TPlatformEnvironment& environment, bool machine_writable)
    : root_(WithoutTrailingSlashes(environment.Root)), user_folders_(!machine_writable) {
  // An empty root lets MachinePath("/etc/quillon") give "/etc/quillon" rather than
  // "//etc/quillon".
  if (root_ == "/") root_.clear();
  if (!user_folders_) {
    config_folder_ = MachinePath(kMachineConfigFolder);
    app_data_folder_ = MachinePath(kMachineAppDataFolder);
    lock_folder_ = MachinePath(kMachineLockFolder);
    unit_folder_ = MachinePath(kMachineUnitFolder);
    return;
  }
  const std::string home = WithoutTrailingSlashes(environment.Home.empty() ? "/" : environment.Home);
  // With HOME unset or "/", home_base is empty, so the fallbacks become "/.config" and
  // "/.local/share" instead of "//.config".
  const std::string home_base = home == "/" ? "" : home;
  const std::string config_home = XdgFolder(environment.XdgConfigHome, home_base + "/.config");
  config_folder_ = config_home + "/quillon";
  app_data_folder_ = XdgFolder(environment.XdgDataHome, home_base + "/.local/share");
  // Without XDG_RUNTIME_DIR, lock files go into the configuration folder, …/quillon.
  lock_folder_ = XdgFolder(environment.XdgRuntimeDir, config_folder_);
  // Built from config_home, not config_folder_, so units land in <config home>/systemd/user rather
  // than under quillon.
  unit_folder_ = config_home + "/systemd/user";
}

TPlatformPaths TPlatformPaths::OfProcess() {
  const TPlatformEnvironment environment = TPlatformEnvironment::OfProcess();
  return TPlatformPaths(environment, MachineFoldersWritable(environment.Root));
}

bool TPlatformPaths::MachineFoldersWritable(const std::string& root) {
  // An effective uid of 0 counts as writable without any probe.
  if (geteuid() == 0) return true;
  // Only Root matters in machine mode, so the other environment values are left empty.
  const TPlatformPaths machine(TPlatformEnvironment{root, "", "", "", ""}, true);
  for (const std::string* folder : {&machine.config_folder_, &machine.app_data_folder_, &machine.lock_folder_}) {
    // Each folder is judged by its nearest existing ancestor, so a folder not created yet is
    // judged by the parent it would sit under. The unit folder is not probed.
    if (access(NearestExisting(*folder).c_str(), W_OK) != 0) return false;
  }
  return true;
}

std::string TPlatformPaths::MachinePath(std::string_view absolute) const { return root_ + std::string(absolute); }

std::string TPlatformPaths::KeyStoreFile() const { return config_folder_ + "/" + std::string(kKeyStoreFileName); }

std::string TPlatformPaths::Notice() const {
  if (!user_folders_) return {};
  return "The machine folders cannot be written by this user: its settings live in " + config_folder_ +
         " and its data in " + app_data_folder_;
}

std::string ExecutablePath() {
  char buffer[PATH_MAX + 1];
  // readlink writes no terminating NUL, so the string is built from the returned length.
  const ssize_t length = readlink("/proc/self/exe", buffer, PATH_MAX);
  if (length < 0) RaisePlatformError("Cannot read the link", "/proc/self/exe", errno);
  return std::string(buffer, static_cast<size_t>(length));
}

std::string ExecutableFolder() { return FolderOfPath(ExecutablePath()); }

}  // namespace kdb
