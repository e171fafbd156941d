// The memory scan and a host's FileCheckProcess at once: both append to the
// detection list (under the engine lock), each with its own digest cache,
// and every module each checks is recorded once.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "cipher/md5.h"
#include "definitions/section_codes.h"
#include "definitions/table_handlers.h"
#include "engine/scan_engine.h"
#include "platform/testing/memory_platform.h"
#include "scan/memory_scan.h"
#include "scan/scan_starts.h"

namespace vellum {
namespace {

using platform::testing::MemoryPlatform;

TEST(MemoryScanConcurrency, AProcessCheckDuringAScanRecordsEveryModuleOnce) {
  MemoryPlatform platform;
  platform.SetVirtualSleep(true);
  ScanEngine engine(platform, 3, 0);
  engine.OpenDataFolder("/data", "key");
  engine.Tables().ResetTables(DefinitionTableSets::kMainSet);
  DefinitionsHeaderTexts header;
  {
    TableHandlers handlers(engine.Tables(), header);
    // Only dll is listed, so the programs without extension under /bin add no detections to the
    // totals below.
    handlers.OnText(kSectionExtensions, kOperationFull, "dll");
    const std::string content(300, 'm');
    // The digest of these 300 bytes is registered under id 1, and the same bytes become
    // /lib/shared.dll, the one file meant to match.
    handlers.OnIdText(kSectionMd5, kOperationFull, 1, DigestBuffer(content.data(), content.size()));
    platform.PutFile("/lib/shared.dll", content);
  }
  constexpr int kProcesses = 200;
  for (int i = 1; i <= kProcesses; ++i) {
    platform.PutFile("/bin/p" + std::to_string(i), "program");
    platform.AddProcess(static_cast<uint32_t>(i), {"/bin/p" + std::to_string(i), "/lib/shared.dll"});
  }
  // The tables were filled by hand, so the state is set directly instead of going through a load.
  engine.SetState(kStateReady);

  ASSERT_EQ(StartMemoryScan(engine, 2), 0);
  int host_found = 0;
  // Checks processes 1, 11, 21 and so on up to 191, which makes 20 checks while the scan walks the
  // same 200 processes.
  for (int i = 1; i <= kProcesses; i += 10) {
    if (CheckProcessesOf(engine, 0, ("/bin/p" + std::to_string(i)).c_str()) == 0) ++host_found;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (engine.State() != kStateReady && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(engine.State(), kStateReady);
  EXPECT_EQ(host_found, kProcesses / 10);
  // The list is read under the lock that the appends take.
  std::lock_guard<std::recursive_mutex> guard(engine.Lock());
  // 200 from the scan plus 20 from the host gives 220. A lost append would lower the count, and a
  // module recorded twice would raise it.
  EXPECT_EQ(engine.Detections().Count(), kProcesses + kProcesses / 10)
      << "one detection of the shared library per process scanned, and per process checked";
}

}  // namespace
}  // namespace vellum
