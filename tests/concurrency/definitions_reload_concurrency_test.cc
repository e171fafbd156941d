// Host threads checking files while another host thread unloads and loads
// the definitions again: every check answers found or not ready, never
// anything else, and none reads tables or a trust list that were released
// under it (AddressSanitizer and ThreadSanitizer watch this suite).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cipher/md5.h"
#include "definitions/definition_tables.h"
#include "definitions/definitions_loader.h"
#include "definitions/definitions_writer.h"
#include "definitions/section_codes.h"
#include "definitions/table_handlers.h"
#include "definitions/table_sources.h"
#include "engine/scan_engine.h"
#include "platform/testing/memory_platform.h"
#include "scan/file_check.h"
#include "scan/memory_check.h"
#include "support/definitions_builder.h"
#include "support/joined_path.h"
#include "trust/trust_list.h"
#include "vellum/build_keys.h"

namespace vellum {
namespace {

using platform::testing::MemoryPlatform;
using test_support::P;

constexpr char kFolder[] = "data";
// Longer than the smallest file a check digests (100 bytes).
constexpr char kDigested[] =
    "the digested threat, the digested threat, the digested threat, "
    "the digested threat, the digested threat, the digested threat";

// A definitions file of many rules and digests, so that a check spends a
// while in the tables: the file "evil.exe" in any folder, the digest of
// kDigested, a registry value, and threat 2 trusted.
void PutDefinitions(MemoryPlatform& platform) {
  test_support::PutDefinitions(
      platform, DataFilePath(kFolder, kDefinitionsFileName), "2005.01.0001", "01/01/2005", false,
      [](TableHandlers& handlers) {
        handlers.OnText(kSectionExtensions, kOperationFull, "exe");
        handlers.OnText(kSectionExtensions, kOperationFull, "bin");
        handlers.OnSpywareInfo(kOperationFull, 1, "Threat1", "", 1, "");
        handlers.OnSpywareInfo(kOperationFull, 2, "Threat2", "", 1, "");
        handlers.OnInclusion(kOperationFull, 1, "evil.exe", "", "any");
        handlers.OnIdText(kSectionMd5, kOperationFull, 1,
                          DigestBuffer(kDigested, sizeof kDigested - 1));
        for (int i = 0; i < 2000; ++i) {
          const std::string n = std::to_string(i);
          handlers.OnInclusion(kOperationFull, 2, "other" + n + ".exe", "", "dir" + n);
          handlers.OnIdText(kSectionMd5, kOperationFull, 2, DigestBuffer(n.data(), n.size()));
        }
      });
  platform.PutFile(DataFilePath(kFolder, TrustList::kFileName), std::string("\x02\0\0\0", 4));
}

bool WaitUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// One kind of check a host thread makes, and what it answers while the
// definitions are loaded.
struct HostCheck {
  const char* name;
  int32_t found;
  int32_t refused;
  std::function<int32_t(ScanEngine&)> run;
};

TEST(DefinitionsReloadConcurrency, ChecksOnHostThreadsSurviveUnloadsAndLoads) {
  MemoryPlatform platform;
  PutDefinitions(platform);
  const std::string by_rule = P({"C:", "any", "evil.exe"});
  const std::string by_digest = P({"C:", "any", "plain.bin"});
  platform.PutFile(by_rule, "x");
  platform.PutFile(by_digest, kDigested);
  ScanEngine engine(platform, 3, 0);
  engine.OpenDataFolder(kFolder, keys::kLoadKey);
  ASSERT_EQ(engine.LoadDat(0, 0), 0);
  ASSERT_TRUE(WaitUntil([&] { return engine.State() == kStateReady; }));
  ASSERT_EQ(engine.GetError(), 0);

  const auto check_file = [](const std::string& path) {
    return [path](ScanEngine& e) {
      FileCheckRequest request;
      request.clear_flag = 1;  // keeps the list short
      request.path = path.c_str();
      return CheckFile(e, request);
    };
  };
  const std::vector<HostCheck> checks = {
      {"FileCheck by rule", kCheckFound, kCheckNotReady, check_file(by_rule)},
      {"FileCheck by digest", kCheckFound, kCheckNotReady, check_file(by_digest)},
      {"FileCheckMem", kCheckFound, kCheckNotReady,
       [](ScanEngine& e) { return CheckMemory(e, kDigested, sizeof kDigested - 1); }},
  };
  for (const HostCheck& check : checks) {
    ASSERT_EQ(check.run(engine), check.found) << check.name << " before the reloads";
  }

  constexpr int kReloads = 60;
  std::atomic<bool> reloading{true};
  std::vector<std::map<int32_t, int>> answers(checks.size() * 2);
  std::vector<std::thread> hosts;
  for (size_t t = 0; t < answers.size(); ++t) {
    hosts.emplace_back([&, t] {
      const HostCheck& check = checks[t % checks.size()];
      while (reloading.load()) ++answers[t][check.run(engine)];
    });
  }
  std::thread reloader([&] {
    for (int i = 0; i < kReloads; ++i) {
      engine.UnloadDat();
      if (engine.LoadDat(0, 0) != 0) break;
      if (!WaitUntil([&] { return engine.State() == kStateReady; })) break;
    }
    reloading = false;
  });
  reloader.join();
  for (std::thread& host : hosts) host.join();

  EXPECT_EQ(engine.State(), kStateReady);
  EXPECT_EQ(engine.GetError(), 0);
  for (size_t t = 0; t < answers.size(); ++t) {
    const HostCheck& check = checks[t % checks.size()];
    for (const auto& [answer, count] : answers[t]) {
      EXPECT_TRUE(answer == check.found || answer == check.refused)
          << check.name << " answered " << answer << " " << count << " times";
    }
  }
  for (const HostCheck& check : checks) {
    EXPECT_EQ(check.run(engine), check.found) << check.name << " after the reloads";
  }
}

}  // namespace
}  // namespace vellum
