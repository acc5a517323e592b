// Login and logout of a local session (the rules are in kdblocalsession.h). A password is compared and
// then forgotten: it never reaches a log record or an error text.
#include "frame/kdberror.h"
#include "local/kdblocalsession.h"

namespace kdb {

// Every failed login raises the same error through here, with only the reason text differing
// between an incorrect login, an aborted prompt and too many attempts.
void TKDBLocalSessionManager::RaiseLoginFailed(std::string_view reason) const {
  RaiseError(emLoginFailed, {reason});
}

// Returns null for an unknown name, for the system user even when its password matches, and for a
// user whose login is disabled; otherwise the user only when the stored password equals the given
// one exactly.
TKDBUser* TKDBLocalSessionManager::CheckCredentials(const std::string& name, const std::string& password) const {
  TKDBUser* user = config_->Users().Find(name);
  if (user == nullptr || user == &config_->SystemUser() || user->LoginDisabled()) return nullptr;
  return user->Password() == password ? user : nullptr;
}

void TKDBLocalSessionManager::Login(const std::string& user, const std::string& password) {
  if (!Connected()) RaiseError(emNotLoggedIn, {"LOGIN"});
  // Logging in again replaces the current user: its shared lock is released and its logout logged
  // before the new attempt.
  Logout();
  login_attempt_user_ = user;
  // The configuration stays read-locked across every attempt, prompts included, and each exit path
  // below ends the read.
  config_manager_->BeginRead();
  try {
    LoginLocked(user, password);
  } catch (const EKDBException& error) {
    config_manager_->EndRead();
    // Only engine exceptions are logged, with their code and message; any other exception is
    // rethrown unlogged.
    LogEvent(lcError, kLogFunctionLogin, error.ErrorCode(), error.ErrorMessage());
    login_attempt_user_.clear();
    throw;
  } catch (...) {
    config_manager_->EndRead();
    login_attempt_user_.clear();
    throw;
  }
  config_manager_->EndRead();
  login_attempt_user_.clear();
  LogEvent(lcInformation, kLogFunctionLogin, 0, "User " + LoggedInUser()->Name() + " logged in");
}

void TKDBLocalSessionManager::LoginLocked(std::string name, std::string password) {
  bool have_credentials = !name.empty() && !password.empty();
  // Failures counts failed checks, the one with supplied credentials included, so supplied
  // credentials and prompts together get kMaxLoginAttempts tries before the attempts error.
  for (int32_t failures = 0;;) {
    if (!have_credentials) {
      bool go_on = true;
      // A false return is checked before the stop flag, so a prompt that both fails and stops
      // reports an incorrect login.
      if (!DoLogin(name, password, go_on)) RaiseLoginFailed(kReasonLoginIncorrect);
      if (!go_on) RaiseLoginFailed(kReasonLoginAborted);
      login_attempt_user_ = name;
    }
    if (TKDBUser* found = CheckCredentials(name, password)) {
      // The shared lock on the user is held until Logout unlocks it; the user id is set only once
      // the lock is taken.
      lock_manager_->LockObject(*found, lkShared);
      user_id_ = found->ID();
      return;
    }
    have_credentials = false;
    name.clear();
    password.clear();
    if (++failures == kMaxLoginAttempts) RaiseLoginFailed(kReasonLoginAttempts);
  }
}

void TKDBLocalSessionManager::Logout() {
  TKDBUser* user = LoggedInUser();
  if (user == nullptr) {
    user_id_ = 0;
    return;
  }
  // The name is copied before the unlock, for the logout record.
  const std::string name = user->Name();
  user_id_ = 0;
  lock_manager_->UnlockObject(*user, lkShared);
  login_attempt_user_ = name;
  LogEvent(lcInformation, kLogFunctionLogout, 0, "User " + name + " logged out");
  login_attempt_user_.clear();
}

}  // namespace kdb
