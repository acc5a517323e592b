// The settings of the server layer (listening, sessions, jobs), held by the host until the server
// engine takes them at start, and the host's own flags read from the INI file.
//
// Numeric settings below their minimum are stored as the minimum rather than refused: thread cache 1,
// session timeout 60 s, dead-session interval 30 s, dead-session expiration 10 s, maximum dead
// sessions 1.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kdb {

class TServerEngineSettings {
 public:
  static constexpr int32_t kMinThreadCacheSize = 1;
  static constexpr int32_t kMinSessionTimeout = 60;
  static constexpr int32_t kMinDeadSessionInterval = 30;
  static constexpr int32_t kMinDeadSessionExpiration = 10;
  static constexpr int32_t kMinMaxDeadSessions = 1;

  std::string ServerName = "KDBSrvr";
  std::string ServerDescription = "KestrelDB Server";
  std::string ServerAddress;  // empty: every address
  int32_t ServerPort = 12010;
  bool ServerEncryptedOnly = false;
  std::vector<std::string> ServerAuthorizedAddresses{"*"};
  std::vector<std::string> ServerBlockedAddresses;
  bool ServerRunJobs = true;
  std::string ServerJobCategory;

  int32_t ServerThreadCacheSize() const { return thread_cache_size_; }
  void SetServerThreadCacheSize(int32_t value);
  int32_t ServerSessionTimeout() const { return session_timeout_; }
  void SetServerSessionTimeout(int32_t value);
  int32_t ServerDeadSessionInterval() const { return dead_session_interval_; }
  void SetServerDeadSessionInterval(int32_t value);
  int32_t ServerDeadSessionExpiration() const { return dead_session_expiration_; }
  void SetServerDeadSessionExpiration(int32_t value);
  int32_t ServerMaxDeadSessions() const { return max_dead_sessions_; }
  void SetServerMaxDeadSessions(int32_t value);

 private:
  int32_t thread_cache_size_ = 10;
  int32_t session_timeout_ = 180;           // seconds
  int32_t dead_session_interval_ = 30;      // seconds
  int32_t dead_session_expiration_ = 300;   // seconds
  int32_t max_dead_sessions_ = 64;
};

// Flags of the host program read from its INI section.
struct TServerHostFlags {
  bool NoUserInterface = false;
  std::string CurrentFolder;      // carried unchanged
  bool EnableWebInterface = false;
};

}  // namespace kdb
