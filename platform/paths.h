// Where the programs keep machine-wide files, and where this program lives.
//
// Every machine-wide path is resolved below one root folder, the environment variable QUILLON_ROOT
// ("/" when unset or empty), so that tests and demonstrations never touch the real machine folders:
//   key store (settings of the machine)   <root>/etc/quillon/machine.keys
//   application data                      <root>/var/lib
//   lock files                            <root>/run/lock
//   service unit files                    <root>/etc/systemd/system
// A process that cannot write the machine folders (not root, and the folders or their nearest existing
// parents are not writable) uses its user's folders instead, outside the root:
//   key store         $XDG_CONFIG_HOME/quillon/machine.keys   ($HOME/.config when unset)
//   application data  $XDG_DATA_HOME                          ($HOME/.local/share when unset)
//   lock files        $XDG_RUNTIME_DIR                        (the key store's folder when unset)
//   unit files        $XDG_CONFIG_HOME/systemd/user
// XDG values that are not absolute paths are ignored, as the XDG rules require. Returned paths never
// end with "/" (except the root "/" itself).
#pragma once

#include <string>
#include <string_view>

namespace kdb {

// The environment values that path resolution depends on.
struct TPlatformEnvironment {
  std::string Root;            // QUILLON_ROOT
  std::string Home;            // HOME
  std::string XdgConfigHome;   // XDG_CONFIG_HOME
  std::string XdgDataHome;     // XDG_DATA_HOME
  std::string XdgRuntimeDir;   // XDG_RUNTIME_DIR

  // The values of this process's environment.
  static TPlatformEnvironment OfProcess();
};

class TPlatformPaths {
 public:
  // `machine_writable`: whether this process may write the machine folders (else the user's are used).
  TPlatformPaths(const TPlatformEnvironment& environment, bool machine_writable);
  // The paths of this process: its environment, and whether it can write the machine folders.
  static TPlatformPaths OfProcess();
  // Whether the machine folders below `root` can be written by this process: true for the superuser,
  // else every one of them, or its nearest existing parent, must be writable.
  static bool MachineFoldersWritable(const std::string& root);

  // The root folder without a trailing "/" ("" stands for "/").
  const std::string& Root() const { return root_; }
  // `absolute` (beginning with "/") below the root.
  std::string MachinePath(std::string_view absolute) const;
  // True when the user's folders replace the machine folders.
  bool UserFolders() const { return user_folders_; }

  const std::string& ConfigFolder() const { return config_folder_; }
  const std::string& AppDataFolder() const { return app_data_folder_; }
  const std::string& LockFolder() const { return lock_folder_; }
  const std::string& UnitFolder() const { return unit_folder_; }
  // The key store file in the configuration folder.
  std::string KeyStoreFile() const;

  // One line telling where the settings live when the user's folders are used; empty otherwise.
  std::string Notice() const;

 private:
  std::string root_;
  bool user_folders_;
  std::string config_folder_;
  std::string app_data_folder_;
  std::string lock_folder_;
  std::string unit_folder_;
};

// The full path of the running executable (from /proc/self/exe). Raises EPlatformError on failure.
std::string ExecutablePath();
// The folder of the running executable, without a trailing "/".
std::string ExecutableFolder();

}  // namespace kdb
