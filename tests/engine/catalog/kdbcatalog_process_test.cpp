// Two processes on one database folder on disk: a table one of them commits is in the other's catalog
// at its next refresh, without reopening it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "engine/catalog/catalog_test_util.h"
#include "engine/files/files_test_util.h"

namespace kdb::testing {
namespace {

// Child steps; the exit code names the first one that went wrong (0: all well).
enum ChildFailure { kFailed = 1, kPipe };

int RunChild(const std::string& folder, const TKDBEngineManagerSettings& settings, int to_parent) {
  try {
    TKDBConfig config("KDBConfig");
    TestOSFileManager files;
    CatalogSession session(config, files, settings, folder);
    session.catalog.Open();
    session.catalog.BeginUpdate();
    session.Schema().CreateTable("Shipments", [](TKDBBaseTable& t) { t.AddColumn("Code", TypeCharacter, 0, 12); });
    session.catalog.CommitUpdate();
    return write(to_parent, "x", 1) == 1 ? 0 : kPipe;
  } catch (...) {
    return kFailed;
  }
}

TEST(CatalogProcessTest, ATableCommittedByOneProcessIsSeenByTheOther) {
  TempFolder folder;
  TKDBEngineManagerSettings settings(nullptr);
  TKDBConfig config("KDBConfig");
  TestOSFileManager files;
  CatalogSession parent(config, files, settings, folder.Path());
  parent.catalog.Open();
  ASSERT_EQ(parent.Schema().FindTable("Shipments"), nullptr);

  int to_parent[2];
  ASSERT_EQ(pipe(to_parent), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // No destructors in the child: the inherited descriptors share the parent's locks.
    _exit(RunChild(folder.Path(), settings, to_parent[1]));
  }
  close(to_parent[1]);
  char byte = 0;
  // Returns when the child has committed, or with 0 bytes when it ended without doing so.
  const bool committed = read(to_parent[0], &byte, 1) == 1;
  close(to_parent[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ASSERT_TRUE(committed);

  parent.catalog.Refresh();
  const TKDBBaseTable* shipments = parent.Schema().FindTable("Shipments");
  ASSERT_NE(shipments, nullptr);
  EXPECT_EQ(shipments->Columns().Find("Code")->Definition().length, 12);
  EXPECT_EQ(parent.catalog.Manager().UpdateCounter(), 2);
}

}  // namespace
}  // namespace kdb::testing
