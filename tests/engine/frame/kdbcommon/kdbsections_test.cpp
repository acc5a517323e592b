/*
 * Checks the reader-writer section whose counter holds the number of readers inside, or -1 while
 * one writer is inside. BeginRead and BeginWrite take a number of attempts and a sleep in
 * milliseconds between them, with kUnbounded meaning keep trying; the End calls report false when
 * there is nothing of their kind to release and leave the counter alone. Threaded tests check that
 * a waiting writer gets in once the reader leaves and that writers never overlap readers or each
 * other.
 */
#include "frame/kdbcommon/kdbsections.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace kdb {
namespace {

TEST(TKDBReadWriteSectionTest, CounterFollowsReadersAndWriter) {
  TKDBReadWriteSection section;
  EXPECT_TRUE(section.BeginRead(1, 0));
  EXPECT_TRUE(section.BeginRead(1, 0));
  EXPECT_EQ(section.Counter(), 2);
  // A writer is refused while the two readers are inside.
  EXPECT_FALSE(section.BeginWrite(1, 0));
  EXPECT_FALSE(section.EndWrite()) << "no writer inside";

  EXPECT_TRUE(section.EndRead());
  EXPECT_TRUE(section.EndRead());
  // The counter never goes below 0 from an unmatched EndRead.
  EXPECT_FALSE(section.EndRead()) << "no reader left to release";
  EXPECT_EQ(section.Counter(), 0);

  EXPECT_TRUE(section.BeginWrite(1, 0));
  EXPECT_EQ(section.Counter(), -1);
  EXPECT_FALSE(section.BeginRead(1, 0));
  EXPECT_FALSE(section.BeginWrite(1, 0));
  // EndRead must not release a writer, so the counter stays at -1.
  EXPECT_FALSE(section.EndRead()) << "a reader release must not touch the writer";
  EXPECT_EQ(section.Counter(), -1);
  EXPECT_TRUE(section.EndWrite());
  EXPECT_FALSE(section.EndWrite());
  EXPECT_EQ(section.Counter(), 0);
}

TEST(TKDBReadWriteSectionTest, BoundedAttemptsSleepBetweenTries) {
  TKDBReadWriteSection section;
  ASSERT_TRUE(section.BeginRead(1, 0));
  const auto start = std::chrono::steady_clock::now();
  // Three attempts with 5 ms sleeps between them sleep at least twice, hence at least 10 ms.
  EXPECT_FALSE(section.BeginWrite(3, 5));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(10));
  EXPECT_TRUE(section.EndRead());

  ASSERT_TRUE(section.BeginWrite(1, 0));
  // A reader is refused while the writer is inside, even with a second attempt.
  EXPECT_FALSE(section.BeginRead(2, 1));
  EXPECT_TRUE(section.EndWrite());
}

TEST(TKDBReadWriteSectionTest, WaitingWriterGetsInOnceReaderLeaves) {
  TKDBReadWriteSection section;
  ASSERT_TRUE(section.BeginRead(1, 0));
  std::atomic<bool> writer_in{false};
  std::thread writer([&] {
    // kUnbounded makes the writer retry every 1 ms until the reader leaves.
    writer_in = section.BeginWrite(TKDBReadWriteSection::kUnbounded, 1);
  });
  // The writer cannot get in while the reader is inside.
  for (int i = 0; i < 20 && !writer_in; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_FALSE(writer_in);
  EXPECT_TRUE(section.EndRead());
  writer.join();
  EXPECT_TRUE(writer_in);
  // The writer now holds the section.
  EXPECT_EQ(section.Counter(), -1);
  EXPECT_TRUE(section.EndWrite());
}

// Readers and writers hammer one section. Writers update two plain (non-atomic) fields that readers
// expect to be equal; the inside-counters catch any overlap of a writer with anybody else.
TEST(TKDBReadWriteSectionTest, ReadersAndWritersNeverOverlapUnderContention) {
  constexpr int kReaders = 3;
  constexpr int kWriters = 2;
  constexpr int kReads = 20000;
  constexpr int kWrites = 3000;
  TKDBReadWriteSection section;
  struct {
    int64_t first = 0;
    int64_t second = 0;
  } shared;
  std::atomic<int> readers_inside{0};
  std::atomic<int> writers_inside{0};
  std::atomic<int> violations{0};
  std::atomic<int64_t> torn_reads{0};

  std::vector<std::thread> threads;
  for (int r = 0; r < kReaders; ++r) {
    threads.emplace_back([&] {
      for (int i = 0; i < kReads; ++i) {
        ASSERT_TRUE(section.BeginRead(TKDBReadWriteSection::kUnbounded, 0));
        ++readers_inside;
        // A reader must never find a writer inside.
        if (writers_inside.load() != 0) ++violations;
        // The two fields differ only in the middle of a write, so a mismatch means a reader saw a
        // half-done write.
        if (shared.first != shared.second) ++torn_reads;
        --readers_inside;
        ASSERT_TRUE(section.EndRead());
      }
    });
  }
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&] {
      for (int i = 0; i < kWrites; ++i) {
        ASSERT_TRUE(section.BeginWrite(TKDBReadWriteSection::kUnbounded, 0));
        // A writer must be the only thread inside, with no readers.
        if (++writers_inside != 1 || readers_inside.load() != 0) ++violations;
        ++shared.first;
        ++shared.second;
        --writers_inside;
        ASSERT_TRUE(section.EndWrite());
      }
    });
  }
  for (auto& thread : threads) thread.join();

  EXPECT_EQ(violations.load(), 0);
  EXPECT_EQ(torn_reads.load(), 0);
  // Two writers times 3000 writes gives 6000 updates, with none lost.
  EXPECT_EQ(shared.first, int64_t{kWriters} * kWrites);
  EXPECT_EQ(shared.second, shared.first);
  // Every Begin was matched by its End, so the counter is back at 0.
  EXPECT_EQ(section.Counter(), 0);
}

}  // namespace
}  // namespace kdb
