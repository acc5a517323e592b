// Sharing of disk files between processes: a file opened exclusively (by the file's flag or under
// exclusive file access) keeps every other process out, a file open in another process keeps an
// exclusive opener out, and a killed holder frees its files at once. The lockpeer program is the other
// process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/files/files_test_util.h"
#include "engine/files/kdblocktest.h"
#include "lockpeer/lockpeer_client.h"

namespace kdb {
namespace {

using testing::DatabaseSession;
using testing::FileErrorOf;
using testing::FileManagerText;
using testing::LockPeer;
using testing::TestOSFileManager;

std::string InUse(const std::string& action, const std::string& path) {
  return FileManagerText(action + " " + path + " (OS Error: The file is in use by another process)");
}

class FileShareProcessTest : public ::testing::Test {
 protected:
  testing::TempFolder folder_;
  TestOSFileManager shared_files_;
  TestOSFileManager exclusive_files_{true};
};

struct ShareCase {
  const char* name;
  const char* peer_access;  // the peer's file manager: "shared" or "exclusive" (exclusive file access)
  bool peer_exclusive;      // the peer opens with the exclusive flag
  bool my_access;           // this process opens under exclusive file access
  bool my_exclusive;
  bool my_read_only;
  bool refused;
};

TEST_F(FileShareProcessTest, ExclusiveOpensKeepOtherProcessesOutUntilTheHolderDies) {
  const ShareCase cases[] = {
      {"exclusive access keeps a shared opener out", "exclusive", false, false, false, false, true},
      {"exclusive access keeps a reader out", "exclusive", false, false, false, true, true},
      {"exclusive access keeps exclusive access out", "exclusive", false, true, false, false, true},
      {"an exclusive open keeps a shared opener out", "shared", true, false, false, false, true},
      {"shared with shared", "shared", false, false, false, false, false},
      {"a shared open keeps an exclusive open out", "shared", false, false, true, false, true},
      {"a shared open keeps exclusive access out", "shared", false, true, false, false, true},
  };
  LockPeer peer;
  std::vector<std::string> paths;
  for (const ShareCase& c : cases) {
    paths.push_back(folder_.File("case" + std::to_string(paths.size()) + ".dat"));
    testing::WriteWholeFile(paths.back(), "content");
    ASSERT_EQ(peer.Ask(std::string("access ") + c.peer_access), "ok");
    ASSERT_EQ(peer.Ask(std::string("file ") + (c.peer_exclusive ? "1 " : "0 ") + paths.back()), "ok") << c.name;
  }

  auto open_mine = [&](size_t i) {
    const ShareCase& c = cases[i];
    TKDBFileManager& files = c.my_access ? exclusive_files_ : shared_files_;
    return files.OpenFile(paths[i], c.my_exclusive, false, c.my_read_only);
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    if (cases[i].refused) {
      EXPECT_EQ(FileErrorOf([&] { open_mine(i); }), InUse("Cannot open file", paths[i]));
    } else {
      EXPECT_NO_THROW(open_mine(i));
    }
  }
  // Creating would empty the file under its holder: refused, and the content stays.
  EXPECT_EQ(FileErrorOf([&] { shared_files_.CreateFile(paths[0], false, false, false); }),
            InUse("Cannot create file", paths[0]));
  EXPECT_EQ(testing::ReadWholeFile(paths[0]), "content");
  EXPECT_TRUE(shared_files_.ListedFiles().empty()) << "refused opens leave nothing listed";

  peer.Kill();
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_NO_THROW(open_mine(i));
  }
}

TEST_F(FileShareProcessTest, ThisProcessKeepsThePeerOutWhileItHoldsTheFile) {
  const std::string path = folder_.File("Mine.dat");
  testing::WriteWholeFile(path, "mine");
  auto stream = exclusive_files_.OpenFile(path, false, false, false);
  LockPeer peer;
  EXPECT_EQ(peer.Ask("file 0 " + path), "err 600 " + InUse("Cannot open file", path));
  // The file object stays listed under exclusive file access, but the file is no longer open.
  stream.reset();
  EXPECT_EQ(peer.Ask("file 0 " + path), "ok");
}

TEST_F(FileShareProcessTest, SecondProcessOnAnExclusiveDatabaseFolderIsRefused) {
  LockPeer peer;
  ASSERT_EQ(peer.Ask("access exclusive"), "ok");
  ASSERT_EQ(peer.Ask("open " + folder_.Path()), "ok 1 0");
  const TKDBLockFileLocation location{folder_.Path(), "KDBDatabase", ".KDBLck", ""};
  const std::string lock_file = folder_.File("KDBDatabase.KDBLck");
  {
    DatabaseSession me(shared_files_, location);
    EXPECT_EQ(FileErrorOf([&] { me.locks.Connect(); }), InUse("Cannot open file", lock_file));
  }
  peer.Kill();
  DatabaseSession me(shared_files_, location);
  me.locks.Connect();
  EXPECT_EQ(me.locks.GetSlot(), 1);
}

}  // namespace
}  // namespace kdb
