// A ready engine over MemoryPlatform with a few running programs, for the
// memory scan and the process actions: program files with known digests,
// the events in order, and the detections' fields in one text.
#ifndef VELLUM_TESTS_CORE_PROCESS_FIXTURE_H_
#define VELLUM_TESTS_CORE_PROCESS_FIXTURE_H_

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cipher/blowfish.h"
#include "cipher/md5.h"
#include "definitions/section_codes.h"
#include "definitions/table_handlers.h"
#include "engine/scan_engine.h"
#include "platform/testing/memory_platform.h"
#include "support/ready_engine.h"

namespace vellum::process_testing {

inline std::vector<std::string>& EventLog() {
  static std::vector<std::string> log;
  return log;
}

inline std::string Narrow(const char16_t* text) {
  std::string out;
  for (; *text != 0; ++text) out += static_cast<char>(*text);
  return out;
}

// Content of a file of at least 100 bytes, so that it takes the digest test.
inline std::string Content(const std::string& seed) {
  std::string content;
  while (content.size() < 200) content += seed + ";";
  return content;
}

class ProcessFixture : public ::testing::Test {
 protected:
  ProcessFixture() {
    platform_.SetVirtualSleep(true);
    engine_ = std::make_unique<ScanEngine>(platform_, 3, 0);
    test_support::MakeReady(*engine_, "/data");
    test_support::KeyQuarantineCipher(*engine_, "quarantine key");
    engine_->RegisterScanningEvent(
        [](char16_t* item) { EventLog().push_back("scan " + Narrow(item)); });
    engine_->RegisterDiscoveryEvent([](int32_t* code, char16_t* item) {
      EventLog().push_back("found " + std::to_string(*code) + " " + Narrow(item));
    });
    engine_->RegisterStatusEvent(
        [](int32_t* code) { EventLog().push_back("status " + std::to_string(*code)); });
    EventLog().clear();
    TableHandlers handlers(engine_->Tables(), header_);
    for (const char* extension : {"exe", "dll"}) {
      handlers.OnText(kSectionExtensions, kOperationFull, extension);
    }
  }

  // A file whose digest names threat `id`.
  void PutKnown(const std::string& path, int32_t id) {
    const std::string content = Content(path);
    platform_.PutFile(path, content);
    TableHandlers(engine_->Tables(), header_)
        .OnIdText(kSectionMd5, kOperationFull, id, DigestBuffer(content.data(), content.size()));
  }
  void PutHarmless(const std::string& path) { platform_.PutFile(path, Content("harmless " + path)); }

  std::vector<std::string> TakeEvents() {
    std::vector<std::string> events;
    events.swap(EventLog());
    return events;
  }

  // "name@location pid kind" of every detection, in list order.
  std::vector<std::string> Detections() {
    std::lock_guard<std::recursive_mutex> guard(engine_->Lock());
    std::vector<std::string> out;
    for (const ItemRecord& r : engine_->Detections()) {
      out.push_back(std::string(r.Location().value_or("-")) + std::string(r.Name().value_or("-")) +
                    " pid=" + std::string(r.DataText().value_or("-")) +
                    " kind=" + std::to_string(r.ObjectKind()) +
                    " auto=" + std::to_string(r.AutoStatus()));
    }
    return out;
  }

  platform::testing::MemoryPlatform platform_;
  std::unique_ptr<ScanEngine> engine_;
  DefinitionsHeaderTexts header_;
};

}  // namespace vellum::process_testing

#endif  // VELLUM_TESTS_CORE_PROCESS_FIXTURE_H_
