// A host's view of the library: an engine over a temporary data folder,
// created for each test and disposed of after it, callbacks that record
// what the engine reports, and definitions compiled into the data folder
// by the built vellum-defs.
#ifndef VELLUM_TESTS_API_API_FIXTURE_H_
#define VELLUM_TESTS_API_API_FIXTURE_H_

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vellum/vellum.h"

namespace vellum::test {

// What the status callback saw, in order.
class StatusLog {
 public:
  static StatusLog& Get() {
    static StatusLog log;
    return log;
  }
  static void VELLUM_CALL Record(vellum_long* code) {
    std::lock_guard<std::mutex> guard(Get().mutex_);
    Get().codes_.push_back(*code);
  }
  std::vector<vellum_long> Codes() {
    std::lock_guard<std::mutex> guard(mutex_);
    return codes_;
  }
  void Clear() {
    std::lock_guard<std::mutex> guard(mutex_);
    codes_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<vellum_long> codes_;
};

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vellum-api-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    setenv("VELLUM_REGISTRY", (folder_ + "/registry").c_str(), 1);
    StatusLog::Get().Clear();
  }
  void TearDown() override {
    DisposeScanEngine();
    std::string command = "rm -rf '" + folder_ + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }

  void Create() { ASSERT_EQ(CreateScanEngine(folder_.c_str(), 0, 3, 0), VELLUM_OK); }

  // Polls IsIdle (which sleeps 55 ms when idle) until the engine is ready;
  // false when it is not within ten seconds.
  static bool WaitIdle() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (IsIdle() != VELLUM_IDLE) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

#ifdef VELLUM_DEFS_COMMAND
  // Writes the definitions source `source` to `name` in the data folder and
  // compiles it there into `output` with the built vellum-defs; a compile
  // that fails fails the test.
  void CompileDefinitions(const std::string& name, const std::string& source,
                          const std::string& output = "Vod.DAT") {
    std::ofstream(folder_ + "/" + name, std::ios::binary) << source;
    const std::string compile = std::string(VELLUM_DEFS_COMMAND) + " compile '" + folder_ + "/" +
                                name + "' -o '" + folder_ + "/" + output + "' 2>/dev/null";
    ASSERT_EQ(std::system(compile.c_str()), 0) << compile;
  }
#endif

  // Creates the engine and lets a definitions load end.
  void CreateAndLoad() {
    Create();
    ASSERT_EQ(LoadDat(0, 0), VELLUM_OK);
    ASSERT_TRUE(WaitIdle());
  }

  std::string folder_;
};

}  // namespace vellum::test

#endif  // VELLUM_TESTS_API_API_FIXTURE_H_
