// The helper pool: jobs given when it is made are taken by the tickets 0,
// 1, … and later jobs number on from there; every job runs exactly once,
// whether a helper or the taker runs it, with any number of helpers.
#include "scan/helper_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "platform/testing/fault_platform.h"
#include "platform/testing/memory_platform.h"

namespace vellum {
namespace {

using platform::testing::MemoryPlatform;

TEST(HelperPool, FirstJobsTakeTheFirstTicketsAndEveryJobRunsOnce) {
  for (const int helpers : {0, 1, 4}) {
    SCOPED_TRACE(helpers);
    MemoryPlatform platform;
    constexpr int kJobs = 200;
    std::vector<std::atomic<int>> runs(kJobs + 2);
    std::atomic<int> first_done{0};
    HelperPool pool(platform, helpers, platform::kPriorityAsCreated, 16,
                    {[&] {
                       ++runs[0];
                       ++first_done;
                     },
                     [&] {
                       ++runs[1];
                       ++first_done;
                     }});
    // Capacity 16: submit in waves, taking each wave back in order.
    pool.Take(0);
    pool.Take(1);
    EXPECT_EQ(first_done.load(), 2);
    for (int start = 0; start < kJobs; start += 16) {
      std::vector<HelperPool::Ticket> wave;
      for (int i = start; i < start + 16 && i < kJobs; ++i) {
        wave.push_back(pool.Submit([&, i] { ++runs[i + 2]; }));
      }
      EXPECT_EQ(wave.front(), static_cast<HelperPool::Ticket>(start + 2));
      for (const HelperPool::Ticket ticket : wave) pool.Take(ticket);
    }
    for (int i = 0; i < kJobs + 2; ++i) EXPECT_EQ(runs[i].load(), 1) << "job " << i;
  }
}

TEST(HelperPool, AJobIsFinishedOnceItHasRunAndNotBefore) {
  MemoryPlatform platform;
  std::promise<void> go;
  std::shared_future<void> released = go.get_future().share();
  std::atomic<bool> ran{false};
  HelperPool pool(platform, 1, platform::kPriorityAsCreated, 4,
                  {[&ran, released] {
                    released.wait();
                    ran = true;
                  }});
  EXPECT_FALSE(pool.Finished(0));
  EXPECT_FALSE(pool.Finished(1)) << "never submitted";
  go.set_value();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!pool.Finished(0) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  EXPECT_TRUE(pool.Finished(0));
  EXPECT_TRUE(ran.load());
  pool.Take(0);
}

// The helpers start one another; a thread the platform refuses stops the
// starting, and whatever started (or the taker alone) runs every job.
TEST(HelperPool, HelpersStartOneAnotherUntilThePlatformRefuses) {
  for (const int refused_call : {0, 1, 3, 5}) {
    SCOPED_TRACE(refused_call);
    MemoryPlatform memory;
    platform::testing::FaultPlatform platform(memory);
    // 0: no refusal; otherwise the refused_call-th thread asked for.
    if (refused_call > 0) platform.FailAt(platform::testing::FaultKind::kThread, refused_call);
    constexpr int kHelpers = 8;
    const int expected = refused_call > 0 ? refused_call - 1 : kHelpers;
    std::vector<std::atomic<int>> runs(64);
    // The threads asked for: up to the refused one, or all.
    const int asked = refused_call > 0 ? refused_call : kHelpers;
    {
      HelperPool pool(platform, kHelpers, platform::kPriorityAsCreated, 64);
      // The helpers start on their own; the refusal comes after the threads
      // started before it (the starts take turns).
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (platform.Count(platform::testing::FaultKind::kThread) < asked &&
             std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
      }
      while (pool.Helpers() < expected && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
      }
      EXPECT_EQ(pool.Helpers(), expected);
      std::vector<HelperPool::Ticket> tickets;
      for (size_t i = 0; i < runs.size(); ++i) {
        tickets.push_back(pool.Submit([&runs, i] { ++runs[i]; }));
      }
      for (const HelperPool::Ticket ticket : tickets) pool.Take(ticket);
    }
    EXPECT_EQ(platform.Count(platform::testing::FaultKind::kThread), asked)
        << "no thread is asked for after a refusal";
    for (size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(runs[i].load(), 1) << "job " << i;
  }
}

}  // namespace
}  // namespace vellum
