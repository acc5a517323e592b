/*
 * Tests for the service manager helpers. They cover taking the service unit name from a control
 * group line, sending a notification over the datagram socket named by NOTIFY_SOCKET, and telling
 * whether the process was started for a unit. NotifySocketVariable confines each change of the
 * variable to one scope.
 */
#include "platform/servicemanager.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "engine/files/files_test_util.h"

namespace kdb {
namespace {

TEST(ServiceManagerTest, TheUnitIsTheLastServiceComponentOfTheControlGroup) {
  // Only a final component ending in ".service" counts. A session scope or empty text gives "".
  EXPECT_EQ(ServiceUnitOfCgroup("0::/system.slice/QDBSERVER.service\n"), "QDBSERVER.service");
  EXPECT_EQ(ServiceUnitOfCgroup("0::/user.slice/user-1000.slice/user@1000.service/app.slice/Shop1.service\n"),
            "Shop1.service");
  EXPECT_EQ(ServiceUnitOfCgroup("0::/user.slice/user-1000.slice/session-2.scope\n"), "");
  EXPECT_EQ(ServiceUnitOfCgroup(""), "");
}

// Sets or clears NOTIFY_SOCKET for one test and restores it afterwards.
class NotifySocketVariable {
 public:
  explicit NotifySocketVariable(const char* value) {
    // The earlier value is kept so the destructor can put it back.
    if (const char* old = getenv("NOTIFY_SOCKET")) old_ = old, had_ = true;
    value == nullptr ? unsetenv("NOTIFY_SOCKET") : setenv("NOTIFY_SOCKET", value, 1);
  }
  ~NotifySocketVariable() { had_ ? setenv("NOTIFY_SOCKET", old_.c_str(), 1) : unsetenv("NOTIFY_SOCKET"); }

 private:
  std::string old_;
  bool had_ = false;
};

TEST(ServiceManagerTest, ReadinessReachesTheNotifySocket) {
  testing::TempFolder folder;
  const std::string path = folder.File("notify");
  // The test binds its own datagram socket at a file path, points NOTIFY_SOCKET at it, and
  // afterwards reads what was sent.
  const int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Copying one byte less than the field leaves the zero from the value-initialised address as the
  // terminator.
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  {
    NotifySocketVariable variable(path.c_str());
    EXPECT_TRUE(NotifyServiceManager("READY=1"));
    EXPECT_FALSE(StartedForServiceUnit("kdbplatform_tests"));  // a test runs in no such unit
  }
  char buffer[64] = {};
  // MSG_DONTWAIT makes a missing message fail at once. A result of 0 or less then gives an empty
  // string, so the check fails instead of hanging.
  const ssize_t got = recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
  EXPECT_EQ(std::string(buffer, got > 0 ? static_cast<size_t>(got) : 0), "READY=1");
  close(fd);

  // Once the variable is unset, there is nowhere to send to and notifying returns false.
  NotifySocketVariable none(nullptr);
  EXPECT_FALSE(NotifyServiceManager("READY=1"));
  EXPECT_FALSE(StartedForServiceUnit("anything"));
}

}  // namespace
}  // namespace kdb
