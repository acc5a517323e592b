/*
 * Speaks to the service manager. NotifyServiceManager sends one datagram to the socket named in
 * NOTIFY_SOCKET. StartedForServiceUnit requires that variable to be set and the unit parsed from
 * /proc/self/cgroup by ServiceUnitOfCgroup to match.
 */
#include "platform/servicemanager.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/safefile.h"

namespace kdb {

bool NotifyServiceManager(std::string_view state) {
  const char* socket_path = std::getenv("NOTIFY_SOCKET");
  if (socket_path == nullptr || socket_path[0] == '\0') return false;
  const std::string path = socket_path;
  // Only absolute or "@" paths are accepted, at most sizeof(sun_path) - 1 bytes; the zeroed
  // address then keeps a file-system path NUL-terminated.
  if ((path[0] != '/' && path[0] != '@') || path.size() >= sizeof(sockaddr_un::sun_path)) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  // A leading "@" becomes a NUL, which selects the abstract namespace.
  if (path[0] == '@') address.sun_path[0] = '\0';
  // The length counts exactly the path's bytes, so an abstract name is not padded with trailing
  // zeros.
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const ssize_t sent = sendto(fd, state.data(), state.size(), MSG_NOSIGNAL,
                              reinterpret_cast<const sockaddr*>(&address), length);
  close(fd);
  // Succeeds only when the whole message went out in one datagram.
  return sent == static_cast<ssize_t>(state.size());
}

std::string ServiceUnitOfCgroup(std::string_view cgroup_text) {
  std::string unit;
  size_t start = 0;
  while (start < cgroup_text.size()) {
    // Splits on both "/" and newline, so the last ".service" component across all lines wins:
    // "0::/system.slice/quillon.service\n" gives "quillon.service".
    size_t end = cgroup_text.find_first_of("/\n", start);
    if (end == std::string_view::npos) end = cgroup_text.size();
    const std::string_view component = cgroup_text.substr(start, end - start);
    if (component.ends_with(".service")) unit = component;
    start = end + 1;
  }
  return unit;
}

bool StartedForServiceUnit(const std::string& service_name) {
  const char* socket_path = std::getenv("NOTIFY_SOCKET");
  if (socket_path == nullptr || socket_path[0] == '\0') return false;
  std::optional<std::string> cgroup;
  try {
    cgroup = ReadFileIfExists("/proc/self/cgroup");
  } catch (...) {
    return false;  // a process whose unit cannot be read is not a service
  }
  // A missing cgroup file counts as not started for the unit.
  return cgroup && ServiceUnitOfCgroup(*cgroup) == service_name + ".service";
}

}  // namespace kdb
