// The service manager (systemd) as seen from a service process: whether this process was started for
// a given service unit, and the readiness message of the notify protocol.
//
// The notify protocol: the manager hands the service the path of a datagram socket in NOTIFY_SOCKET
// (a leading "@" stands for the abstract namespace); the service sends newline-separated assignments
// such as "READY=1" or "STOPPING=1" to it.
#pragma once

#include <string>
#include <string_view>

namespace kdb {

// Sends `state` to the service manager. False when this process has no notify socket or the send fails.
bool NotifyServiceManager(std::string_view state);

// True when the service manager started this process for the unit "<service_name>.service": a notify
// socket is given and the process's control group (/proc/self/cgroup) is that unit's.
bool StartedForServiceUnit(const std::string& service_name);

// The unit name contained in a /proc/<pid>/cgroup text ("" when none): the last path component that
// ends in ".service".
std::string ServiceUnitOfCgroup(std::string_view cgroup_text);

}  // namespace kdb
