/*
 * Each setter clamps its value from below with std::max. A value under the minimum, such as 5 for
 * the session timeout, is stored as 60; larger values pass unchanged.
 */
#include "server/serversettings.h"

#include <algorithm>

namespace kdb {

void TServerEngineSettings::SetServerThreadCacheSize(int32_t value) {
  thread_cache_size_ = std::max(value, kMinThreadCacheSize);
}

void TServerEngineSettings::SetServerSessionTimeout(int32_t value) {
  session_timeout_ = std::max(value, kMinSessionTimeout);
}

void TServerEngineSettings::SetServerDeadSessionInterval(int32_t value) {
  dead_session_interval_ = std::max(value, kMinDeadSessionInterval);
}

void TServerEngineSettings::SetServerDeadSessionExpiration(int32_t value) {
  dead_session_expiration_ = std::max(value, kMinDeadSessionExpiration);
}

void TServerEngineSettings::SetServerMaxDeadSessions(int32_t value) {
  max_dead_sessions_ = std::max(value, kMinMaxDeadSessions);
}

}  // namespace kdb
