// Host threads racing the engine's starts, and disposal while a worker runs.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "engine/scan_engine.h"
#include "platform/testing/memory_platform.h"

namespace vellum {
namespace {

// Four threads spin on `go` so that their LoadDat calls overlap, and a result of 0 counts as a
// start. A loser may call after the winner's load has ended and must still be refused, which keeps
// the count at one.
TEST(EngineConcurrency, OfRacingLoadsExactlyOneStarts) {
  for (int round = 0; round < 20; ++round) {
    platform::testing::MemoryPlatform platform;
    ScanEngine engine(platform, 3, 0);
    engine.OpenDataFolder("/data", "key");
    std::atomic<int> started{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> hosts;
    for (int i = 0; i < 4; ++i) {
      hosts.emplace_back([&] {
        while (!go.load()) std::this_thread::yield();
        if (engine.LoadDat(0, 0) == 0) ++started;
      });
    }
    go = true;
    for (auto& host : hosts) host.join();
    EXPECT_EQ(started.load(), 1) << "round " << round;
    engine.UnloadDat();
    // Back at the folder-set state: the failed or finished load leaves nothing behind once it is
    // unloaded.
    EXPECT_EQ(engine.State(), kStateFolderSet);
  }
}

TEST(EngineConcurrency, DestroyingTheEngineWaitsForItsLoader) {
  for (int round = 0; round < 20; ++round) {
    platform::testing::MemoryPlatform platform;
    // Static storage lets the lambda below reach the counter without a capture. The value
    // therefore survives a round and is reset at the start of the next.
    static std::atomic<int> statuses{0};
    statuses = 0;
    {
      ScanEngine engine(platform, 3, 0);
      engine.RegisterStatusEvent([](int32_t*) { ++statuses; });
      engine.OpenDataFolder("/data", "key");
      ASSERT_EQ(engine.LoadDat(0, 0), 0);
    }  // destroyed while the loader may still run
    // Read after the engine is gone: a destructor that did not wait could leave 0 here, or let the
    // status arrive during a later round.
    EXPECT_EQ(statuses.load(), 1) << "round " << round;
  }
}

TEST(EngineConcurrency, ControlFromManyThreadsWhileLoading) {
  platform::testing::MemoryPlatform platform;
  ScanEngine engine(platform, 3, 0);
  engine.OpenDataFolder("/data", "key");
  ASSERT_EQ(engine.LoadDat(0, 0), 0);
  std::vector<std::thread> hosts;
  for (int i = 0; i < 3; ++i) {
    hosts.emplace_back([&] {
      for (int k = 0; k < 50; ++k) {
        // No scan runs: every control request is refused.
        EXPECT_EQ(engine.Pause(), 1);
        EXPECT_EQ(engine.Cancel(), 1);
        engine.GetError();
        engine.State();
      }
    });
  }
  for (auto& host : hosts) host.join();
  engine.UnloadDat();
  // The platform holds no definitions, so the load fails to read. The 150 GetError calls made by
  // the hosts must not have cleared that error.
  EXPECT_EQ(engine.GetError(), kLoadErrorRead);
}

}  // namespace
}  // namespace vellum
