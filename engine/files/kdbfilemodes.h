// Who may use the files and folders the engine makes on disk.
//
// Engine files hold enciphered secrets (the configuration) and every database's data, so nobody but the
// owner and the owner's group gets any access: the group lets an operators' group share the files with
// the service account. The configuration file and its backup are for the owner alone. New files and
// folders get these bits (the umask may take away more); an existing file is tightened to them when the
// engine opens it for writing.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>

namespace kdb {

enum TKDBFilePrivacy : uint8_t {
  fpOwnerAndGroup = 0,  // the default for every engine file
  fpOwnerOnly = 1,      // the configuration file and its backup
};

// Permission bits `privacy` never grants.
constexpr mode_t DeniedModeBits(TKDBFilePrivacy privacy) {
  return privacy == fpOwnerOnly ? mode_t{S_IRWXG | S_IRWXO} : mode_t{S_IRWXO};
}
// Bits of a new file (0660 or 0600) and of a new folder (0770 or 0700), before the umask.
constexpr mode_t FileModeOf(TKDBFilePrivacy privacy) { return mode_t{0666} & ~DeniedModeBits(privacy); }
constexpr mode_t FolderModeOf(TKDBFilePrivacy privacy) { return mode_t{0777} & ~DeniedModeBits(privacy); }

// Clears the bits `privacy` denies on the file open as `handle`, when it has any. The change goes
// through the descriptor, and only when `path` itself names that same regular file: a path that is a
// symbolic link (or was replaced since the open) changes nothing, so a planted link never makes the
// engine change another file. A file this process may not change (another user's) stays as it is.
void RestrictFileMode(int handle, const std::string& path, TKDBFilePrivacy privacy);

}  // namespace kdb
