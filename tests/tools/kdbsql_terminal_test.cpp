// kdbsql at a terminal: the password prompt, prompts of unfinished statements, meta commands and the
// history file, driven through a pseudo-terminal.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "engine/files/files_test_util.h"
#include "engine/test_wait.h"
#include "manager/kdbsettings.h"

namespace kdb {
namespace {

using testing::ReadWholeFile;
using testing::TempFolder;
using testing::WaitUntil;

constexpr auto kLimit = std::chrono::seconds(20);

// kdbsql on the slave side of a pseudo-terminal, with HOME in `folder` and no KDBSQL_PASSWORD.
class TerminalSession {
 public:
  TerminalSession(const TempFolder& folder, const std::string& local_folder) {
    const std::string home = "HOME=" + folder.Path();
    pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      if (chdir(folder.Path().c_str()) != 0) _exit(127);
      char* argv[] = {const_cast<char*>(KDB_KDBSQL_PROGRAM), const_cast<char*>("--local"),
                      const_cast<char*>(local_folder.c_str()), nullptr};
      char* envp[] = {const_cast<char*>(home.c_str()), const_cast<char*>("TERM=dumb"), nullptr};
      execve(KDB_KDBSQL_PROGRAM, argv, envp);
      _exit(127);
    }
    EXPECT_GT(pid_, 0);
    if (master_ >= 0) fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  }
  ~TerminalSession() {
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }

  void Type(const std::string& text) { ASSERT_EQ(write(master_, text.data(), text.size()), static_cast<ssize_t>(text.size())); }
  // Everything the terminal showed so far.
  const std::string& Screen() {
    char buffer[4096];
    ssize_t count = 0;
    while ((count = read(master_, buffer, sizeof(buffer))) > 0) screen_.append(buffer, static_cast<size_t>(count));
    return screen_;
  }
  // Waits until `part` shows after position *at of the screen and moves *at past it. False when it
  // did not show within the limit or the program ended without showing it.
  bool WaitFor(const std::string& part, size_t* at) {
    size_t found = std::string::npos;
    WaitUntil(
        [&] {
          found = Screen().find(part, *at);
          return found != std::string::npos || Ended();
        },
        kLimit);
    if (found == std::string::npos) found = Screen().find(part, *at);
    if (found == std::string::npos) return false;
    *at = found + part.size();
    return true;
  }
  // The exit status once the program has ended within the limit; -1 when it did not.
  int WaitForExit() {
    WaitUntil([&] { return Ended(); }, kLimit);
    return ended_ ? exit_status_ : -1;
  }

 private:
  // Reaps the program when it has ended (reading what it showed first).
  bool Ended() {
    if (ended_) return true;
    int status = 0;
    Screen();
    if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
    Screen();
    ended_ = true;
    exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return true;
  }

  int master_ = -1;
  pid_t pid_ = -1;
  bool ended_ = false;
  int exit_status_ = -1;
  std::string screen_;
};

TEST(KdbsqlTerminalTest, PromptsRunStatementsAndKeepAHistory) {
  TempFolder folder;
  const std::string password(kDefaultAdministratorPassword);
  TerminalSession terminal(folder, "cfg");
  size_t at = 0;
  ASSERT_TRUE(terminal.WaitFor("Password for Administrator: ", &at)) << terminal.Screen();
  terminal.Type(password + "\n");
  ASSERT_TRUE(terminal.WaitFor("kdbsql> ", &at)) << terminal.Screen();

  // A statement over two lines, with ";" inside its string: the second line gets the continuation
  // prompt, and it runs when its own ";" comes.
  terminal.Type("CREATE USER Zed\n");
  ASSERT_TRUE(terminal.WaitFor("   ...> ", &at)) << terminal.Screen();
  terminal.Type("PASSWORD 'z;z-secret'; CREATE USER Amy PASSWORD 'amy-secret'; CREATE USER Zed PASSWORD 'x';\n");
  ASSERT_TRUE(terminal.WaitFor("OK (", &at)) << terminal.Screen();
  ASSERT_TRUE(terminal.WaitFor("Error 400: The user Zed already exists", &at)) << terminal.Screen();
  ASSERT_TRUE(terminal.WaitFor("kdbsql> ", &at)) << terminal.Screen();
  terminal.Type("RENAME USER Amy TO Ada;\n");
  ASSERT_TRUE(terminal.WaitFor("OK (", &at)) << terminal.Screen();
  terminal.Type("\\help\n");
  ASSERT_TRUE(terminal.WaitFor("end the shell", &at)) << terminal.Screen();
  terminal.Type("\\nothing\n");
  ASSERT_TRUE(terminal.WaitFor("Unknown command \\nothing", &at)) << terminal.Screen();
  terminal.Type("\\q\n");
  EXPECT_EQ(terminal.WaitForExit(), 0) << terminal.Screen();

  // The login password was never echoed.
  EXPECT_EQ(terminal.Screen().find(password), std::string::npos) << terminal.Screen();
  // The history holds the statements without passwords and is its owner's alone.
  const std::string history_file = folder.File(".kdbsql_history");
  const std::string history = ReadWholeFile(history_file);
  EXPECT_NE(history.find("RENAME USER Amy TO Ada;"), std::string::npos) << history;
  EXPECT_NE(history.find("\\help"), std::string::npos) << history;
  for (const std::string& secret : {password, std::string("z;z-secret"), std::string("amy-secret")}) {
    EXPECT_EQ(history.find(secret), std::string::npos) << history;
  }
  struct stat info {};
  ASSERT_EQ(stat(history_file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(KdbsqlTerminalTest, EndOfInputEndsTheShell) {
  TempFolder folder;
  TerminalSession terminal(folder, "cfg");
  size_t at = 0;
  ASSERT_TRUE(terminal.WaitFor("Password for Administrator: ", &at)) << terminal.Screen();
  terminal.Type(std::string(kDefaultAdministratorPassword) + "\n");
  ASSERT_TRUE(terminal.WaitFor("kdbsql> ", &at)) << terminal.Screen();
  terminal.Type("SELECT 'never\n");
  ASSERT_TRUE(terminal.WaitFor("   ...> ", &at)) << terminal.Screen();
  terminal.Type("\x04");  // Ctrl-D on an empty line
  EXPECT_EQ(terminal.WaitForExit(), 0) << terminal.Screen();
}

}  // namespace
}  // namespace kdb
