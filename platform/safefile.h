// Whole-file reads and crash-safe whole-file writes, and folder creation.
//
// A safe write never leaves a half-written file under the target name: the content goes to a temporary
// file in the same folder, is flushed to disk, gets its permission bits, and then replaces the target by
// rename; the folder is flushed afterwards so that the rename survives a crash. Readers therefore see
// either the old or the new content.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace kdb {

// The content of a file, or nothing when it does not exist. Raises EPlatformError on other failures.
std::optional<std::string> ReadFileIfExists(const std::string& path);

// Replaces `path` with `content` as described above; `mode` gives the permission bits of the new file.
// Raises EPlatformError on failure; the target is then unchanged and no temporary file is left.
void WriteFileSafely(const std::string& path, const std::string& content, mode_t mode);

// Creates `path` and every missing parent with the permission bits `mode` (before the umask). Raises
// EPlatformError when a folder cannot be created or a part of the path is not a folder.
void CreateFolders(const std::string& path, mode_t mode = 0755);

}  // namespace kdb
