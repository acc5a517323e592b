#include "files/kdbfilemodes.h"

#include <sys/stat.h>

namespace kdb {

void RestrictFileMode(int handle, const std::string& path, TKDBFilePrivacy privacy) {
  struct stat opened {};
  if (fstat(handle, &opened) != 0 || (opened.st_mode & DeniedModeBits(privacy)) == 0) return;
  struct stat named {};
  if (lstat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode) || named.st_dev != opened.st_dev ||
      named.st_ino != opened.st_ino) {
    return;
  }
  // Failure (EPERM for a file of another user) leaves the bits: the owner decides about that file.
  (void)fchmod(handle, opened.st_mode & 07777 & ~DeniedModeBits(privacy));
}

}  // namespace kdb
