// The digest cache shared at once by a directory scan's digest helpers, a
// host's FileChecks of the same files and a host's FileCheckProcess of
// programs whose modules lie in the tree: every one of them finds and stores
// in the one table (run under ThreadSanitizer in CI). The scan's events are
// those of a scan without the cache, cold and warm, and the warm round reads
// no file of the tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cipher/md5.h"
#include "definitions/section_codes.h"
#include "definitions/table_handlers.h"
#include "engine/scan_engine.h"
#include "platform/testing/fault_platform.h"
#include "platform/testing/memory_platform.h"
#include "scan/file_check.h"
#include "scan/memory_scan.h"
#include "scan/scan_launcher.h"
#include "scan/scan_starts.h"

namespace vellum {
namespace {

using platform::testing::FaultKind;
using platform::testing::FaultPlatform;
using platform::testing::MemoryPlatform;

std::mutex g_mutex;
std::vector<std::string> g_events;
std::set<std::thread::id> g_hosts;  // events of these threads are left out

std::string Narrow(const char16_t* text) {
  std::string out;
  for (; *text != 0; ++text) out += static_cast<char>(*text);
  return out;
}
void Record(std::string event) {
  std::lock_guard<std::mutex> guard(g_mutex);
  if (g_hosts.count(std::this_thread::get_id()) == 0) g_events.push_back(std::move(event));
}
void OnScanning(char16_t* item) { Record("scan " + Narrow(item)); }
void OnDiscovery(int32_t* code, char16_t* item) {
  Record("found " + std::to_string(*code) + " " + Narrow(item));
}
std::vector<std::string> TakeEvents() {
  std::lock_guard<std::mutex> guard(g_mutex);
  return std::move(g_events);
}

std::string P(const std::string& a, const std::string& b, const std::string& c) {
  const char s = platform::PathSeparator();
  return a + s + b + s + c;
}

// 240 files in 8 folders, every fifth a threat by digest; 40 programs each
// mapping two files of the tree.
struct Tree {
  std::vector<std::string> files;
  std::vector<std::string> programs;
};

Tree Build(MemoryPlatform& memory, ScanEngine& engine) {
  Tree tree;
  DefinitionsHeaderTexts header;
  TableHandlers handlers(engine.Tables(), header);
  handlers.OnText(kSectionExtensions, kOperationFull, "exe");
  handlers.OnText(kSectionExtensions, kOperationFull, "dll");
  handlers.OnSpywareInfo(kOperationFull, 1, "Threat1", "", 1, "");
  for (int n = 0; n < 240; ++n) {
    const std::string path = P("root", "d" + std::to_string(n % 8), "f" + std::to_string(n) +
                                                                      (n % 2 ? ".exe" : ".dll"));
    std::string content(200 + (n * 37) % 1800, static_cast<char>('a' + n % 26));
    content.replace(0, 4, std::to_string(1000 + n));
    memory.PutFile(path, content);
    if (n % 5 == 0) handlers.OnIdText(kSectionMd5, kOperationFull, 1, DigestBuffer(content.data(), content.size()));
    tree.files.push_back(path);
  }
  for (uint32_t id = 1; id <= 40; ++id) {
    const std::string program = tree.files[id * 2];
    memory.AddProcess(id, {program, tree.files[id * 2 + 1], tree.files[(id * 7) % 240]});
    tree.programs.push_back(program);
  }
  return tree;
}

std::unique_ptr<ScanEngine> Engine(platform::Platform& platform) {
  auto engine = std::make_unique<ScanEngine>(platform, 3, 0);
  engine->OpenDataFolder("data", "key");
  engine->Tables().ResetTables(DefinitionTableSets::kMainSet);
  engine->RegisterScanningEvent(&OnScanning);
  engine->RegisterDiscoveryEvent(&OnDiscovery);
  return engine;
}

bool WaitReady(ScanEngine& engine) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (engine.State() != kStateReady) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// What a host's checks gave: a FileCheck of every file, a process check of
// every program.
struct HostResults {
  std::vector<int32_t> files;
  std::vector<int32_t> programs;
  bool operator==(const HostResults&) const = default;
};

TEST(DigestCacheConcurrency, ScanHelpersAndHostChecksShareTheCache) {
  std::vector<std::string> reference;
  {
    MemoryPlatform memory;
    memory.SetVirtualSleep(true);
    auto engine = Engine(memory);
    Build(memory, *engine);
    engine->SetState(kStateReady);
    engine->SetScanThreads(1);
    TakeEvents();
    ASSERT_EQ(StartDirectoryScan(*engine, "root", 1), kScanStarted);
    ASSERT_TRUE(WaitReady(*engine));
    reference = TakeEvents();
  }
  ASSERT_EQ(reference.size(), 240u + 48u + 0u) << "a scan event per file, a discovery per threat";

  MemoryPlatform memory;
  memory.SetVirtualSleep(true);
  memory.MakeFolder("data");
  FaultPlatform counted(memory);
  auto engine = Engine(counted);
  const Tree tree = Build(memory, *engine);
  engine->SetState(kStateReady);
  engine->SetScanThreads(8);
  engine->SetDigestCacheOn(true);
  std::vector<HostResults> rounds;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "cold" : "warm");
    TakeEvents();
    counted.Reset();
    std::atomic<bool> go{false};
    HostResults host;
    host.files.resize(tree.files.size());
    host.programs.resize(tree.programs.size());
    std::thread files([&] {
      while (!go.load()) std::this_thread::yield();
      for (size_t i = 0; i < tree.files.size(); ++i) {
        FileCheckRequest request;
        request.path = tree.files[i].c_str();
        host.files[i] = CheckFile(*engine, request);
      }
    });
    std::thread programs([&] {
      while (!go.load()) std::this_thread::yield();
      for (size_t i = 0; i < tree.programs.size(); ++i) {
        host.programs[i] = CheckProcessesOf(*engine, 0, tree.programs[i].c_str());
      }
    });
    {
      std::lock_guard<std::mutex> guard(g_mutex);
      g_hosts = {files.get_id(), programs.get_id()};
    }
    ASSERT_EQ(StartDirectoryScan(*engine, "root", 1), kScanStarted);
    go = true;
    files.join();
    programs.join();
    ASSERT_TRUE(WaitReady(*engine));
    EXPECT_EQ(TakeEvents(), reference);
    rounds.push_back(host);
    if (round == 0) {
      EXPECT_GT(counted.Count(FaultKind::kRead), 0) << "the cold round reads the files";
    } else {
      EXPECT_EQ(counted.Count(FaultKind::kRead), 0) << "every digest from the cache";
    }
  }
  EXPECT_EQ(rounds[0], rounds[1]);
  EXPECT_EQ(std::count(rounds[0].files.begin(), rounds[0].files.end(), kCheckFound), 48);
  engine.reset();  // the disposal saves what the host checks added
  EXPECT_TRUE(memory.Exists(std::string("data") + platform::PathSeparator() + kDigestCacheFileName));
}

}  // namespace
}  // namespace vellum
