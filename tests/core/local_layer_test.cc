// The local layer of imported indicators: "Local.DAT" beside "Vod.DAT" is
// merged into the publisher's definitions at every full load, after the
// deltas (which apply to the publisher's file alone) and after the rewrite
// (which never takes the layer in); each side keeps only the threat ids of
// its own range; a damaged layer is left out while the publisher's
// definitions load, and SCommand "LOCALLAYER" tells the host. Over the
// in-memory platform, with files written by our own writer.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "cipher/digest_set.h"
#include "definitions/definition_tables.h"
#include "definitions/definitions_loader.h"
#include "definitions/definitions_writer.h"
#include "definitions/id_ranges.h"
#include "definitions/section_codes.h"
#include "definitions/table_handlers.h"
#include "definitions/table_sources.h"
#include "engine/engine_state.h"
#include "engine/scan_engine.h"
#include "engine/scommand.h"
#include "platform/testing/memory_platform.h"
#include "vellum/build_keys.h"

namespace vellum {
namespace {

using platform::testing::MemoryPlatform;
using Fill = std::function<void(TableHandlers&)>;

constexpr char kFolder[] = "/data";
// SHA-256 of "abc" and of the empty text.
constexpr std::string_view kShaPublisher =
    "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD";
constexpr std::string_view kShaLayer =
    "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855";
const std::string kVod = DataFilePath(kFolder, kDefinitionsFileName);
const std::string kLayer = DataFilePath(kFolder, kLocalDefinitionsFileName);

// A full or delta file of what `fill` hands the handlers (operation 0 for a
// full file, 43 and 45 for a delta), put into `platform` at `path`.
void Put(MemoryPlatform& platform, const std::string& path, const std::string& version,
         bool delta, const Fill& fill) {
  // The writer takes a full file from the main set and a delta from the additions and removals
  // sets, so the sets are all reset before `fill` runs, whichever kind is wanted.
  DefinitionTableSets sets;
  sets.ResetTables(DefinitionTableSets::kMainSet);
  sets.ResetTables(DefinitionTableSets::kDeltaSets);
  DefinitionsHeaderTexts scratch;
  {
    TableHandlers handlers(sets, scratch);
    fill(handlers);
  }
  // These are the header texts the file carries. `scratch` only serves the handlers' constructor
  // and is not written.
  const DefinitionsHeaderTexts header{version, "01/2027", "", ""};
  // The sources refer to the sets and the header rather than to texts of their own, so `sets` and
  // `header` have to live until Write returns.
  TableSources main_sources(delta ? *sets.Additions() : *sets.Main(), &header);
  TableSources removal_sources(*sets.Removals(), &header);
  DefinitionsWriter writer(platform);
  // A failed ASSERT leaves Put alone, not the test that called it. The test then runs on without
  // the file and fails again at its load.
  ASSERT_TRUE(writer.SetKey(keys::kLoadKey));
  writer.SetSources(main_sources.Sources());
  // Removals exist in a delta only. A full file is written from its main sources alone.
  if (delta) writer.SetRemovalSources(removal_sources.Sources());
  platform.MakeFolder(kFolder);
  ASSERT_TRUE(writer.Write(path, delta)) << path;
  platform.PutFile(path, *platform.GetFile(path));
}

// Threat 12 is the publisher's one threat, with one digest and one cookie. The tests tell the two
// sides apart by these values, so Layer must not share any of them.
void Publisher(TableHandlers& h) {
  h.OnSpywareInfo(0, 12, "Publisher.Threat", "data", 1, "info");
  h.OnFileDigest(kSectionFileSha256, 0, 12, kShaPublisher, true, 0);
  h.OnIdText(kSectionCookies, 0, 12, "ads.example");
}

// The layer's threat sits on the first id of its range and has kind 255. The last call names that
// same kind, which is why ThreatKindName(255) answers "Imported indicator" once the layer is
// merged.
void Layer(TableHandlers& h) {
  h.OnSpywareInfo(0, kFirstLocalId, "Imported.Threat", "", 255, "from lab1");
  h.OnFileDigest(kSectionFileSha256, 0, kFirstLocalId, kShaLayer, true, 0);
  h.OnIdText(kSectionCookies, 0, kFirstLocalId, "tracker.example");
  h.OnSmallIdText(kSectionThreats, 0, 255, "Imported indicator");
}

// Opens the folder and loads in full, as a host would, then hands back an engine at rest. The
// engine works on the caller's platform, so each test declares the platform first and it is
// destroyed last.
std::unique_ptr<ScanEngine> Loaded(MemoryPlatform& platform) {
  auto engine = std::make_unique<ScanEngine>(platform, 3, 0);
  engine->OpenDataFolder(kFolder, keys::kLoadKey);
  // A return of 0 says only that the load was started. The result is known once the state turns
  // ready.
  EXPECT_EQ(engine->LoadDat(0, 0), 0);
  // The steady clock keeps the 30-second limit right even when the system's time is changed during
  // the test.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (engine->State() != kStateReady && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // An EXPECT, because ASSERT cannot be used in a function that returns a value. A load that never
  // ends is reported here and does not hang the test.
  EXPECT_EQ(engine->State(), kStateReady);
  engine->StartWorker([] {});  // joins the load's worker
  return engine;
}

std::string LocalLayer(ScanEngine& engine) {
  // The length starts at -1, so a command that leaves it unset fails the comparison below.
  int32_t length = -1;
  // Ten bytes hold the longest answer the tests expect, "refused", with its closing zero.
  char buffer[10] = {};
  EXPECT_EQ(SCommand(&engine, "LOCALLAYER", &length, buffer), 0);
  EXPECT_EQ(length, static_cast<int32_t>(std::strlen(buffer)));
  return buffer;
}

// The threat ids the main set's index gives a file of that SHA-256.
std::vector<int32_t> ThreatsOfSha256(const ScanEngine& engine, std::string_view digest) {
  // Only the SHA-256 kind is marked as present, so the search cannot match by another digest that
  // was never filled in.
  Digests digests;
  digests.kinds = kDigestSha256;
  EXPECT_TRUE(DigestHexBytes(digest, digests.sha256.data(), digests.sha256.size()));
  ThreatIdSet threats;
  engine.Tables().Main()->FileDigests().Find(digests, 1000, &threats);
  // The whole set is returned, not just whether there was a hit, so a test also sees an id of the
  // wrong side that shares the digest.
  return std::vector<int32_t>(threats.begin(), threats.end());
}

// The definitions are written with lower-case names and the tests ask in upper case, so a hit also
// shows that the case written in the file does not matter.
bool HasCookie(const ScanEngine& engine, const char* name) {
  return engine.Tables().Main()->Cookie(name) != nullptr;
}

// The plain case, one full file for each side. Each digest must lead to its own side's id alone.
TEST(LocalLayer, TheLayerJoinsThePublishersDefinitions) {
  MemoryPlatform platform;
  Put(platform, kVod, "2027.01.0001", false, Publisher);
  Put(platform, kLayer, "local.0001", false, Layer);
  auto engine = Loaded(platform);

  EXPECT_EQ(engine->GetError(), kLoadErrorNone);
  EXPECT_EQ(LocalLayer(*engine), "loaded");
  const DefinitionTables& main = *engine->Tables().Main();
  EXPECT_EQ(main.ThreatName(12), "Publisher.Threat");
  EXPECT_EQ(main.ThreatName(kFirstLocalId), "Imported.Threat");
  EXPECT_EQ(main.ThreatKindName(255), "Imported indicator");
  EXPECT_EQ(ThreatsOfSha256(*engine, kShaPublisher), std::vector<int32_t>{12});
  EXPECT_EQ(ThreatsOfSha256(*engine, kShaLayer), std::vector<int32_t>{kFirstLocalId});
  EXPECT_TRUE(HasCookie(*engine, "ADS.EXAMPLE"));
  EXPECT_TRUE(HasCookie(*engine, "TRACKER.EXAMPLE"));
  // The version and date stay the publisher's.
  EXPECT_EQ(engine->Header().version, "2027.01.0001");
}

// A missing layer answers "none" and is no error, which keeps it apart from a damaged one, whose
// answer is "refused".
TEST(LocalLayer, WithoutALayerThePublishersLoadAlone) {
  MemoryPlatform platform;
  Put(platform, kVod, "2027.01.0001", false, Publisher);
  auto engine = Loaded(platform);
  EXPECT_EQ(engine->GetError(), kLoadErrorNone);
  EXPECT_EQ(LocalLayer(*engine), "none");
  EXPECT_EQ(engine->Tables().Main()->ThreatName(12), "Publisher.Threat");
}

TEST(LocalLayer, DeltasApplyToThePublishersFileAndItsRewriteLeavesTheLayerOut) {
  MemoryPlatform platform;
  Put(platform, kVod, "2027.01.0001", false, Publisher);
  // The delta adds threat 15 and takes the digest away from threat 12. The file is named after the
  // version it brings.
  Put(platform, DataFilePath(kFolder, "2027.01.0002"), "2027.01.0002", true,
      [](TableHandlers& h) {
        h.OnSpywareInfo(kOperationAdd, 15, "Publisher.New", "data", 1, "info");
        h.OnFileDigest(kSectionFileSha256, kOperationRemove, 12, kShaPublisher, true, 0);
      });
  Put(platform, kLayer, "local.0001", false, Layer);
  // Taken before the load, so the comparison below covers everything the load and its rewrite do.
  const std::string layer_bytes = *platform.GetFile(kLayer);
  auto engine = Loaded(platform);

  EXPECT_EQ(engine->Header().version, "2027.01.0002");
  EXPECT_EQ(LocalLayer(*engine), "loaded");
  EXPECT_EQ(engine->Tables().Main()->ThreatName(15), "Publisher.New");
  EXPECT_EQ(engine->Tables().Main()->ThreatName(kFirstLocalId), "Imported.Threat");
  // The delta's removal reached the publisher's tables, while the layer's digest, checked next,
  // was not touched by it.
  EXPECT_TRUE(ThreatsOfSha256(*engine, kShaPublisher).empty());
  EXPECT_EQ(ThreatsOfSha256(*engine, kShaLayer), std::vector<int32_t>{kFirstLocalId});
  // The delta is applied and gone; the layer is as it was.
  EXPECT_FALSE(platform.GetFile(DataFilePath(kFolder, "2027.01.0002")).has_value());
  EXPECT_EQ(platform.GetFile(kLayer), layer_bytes);

  // The rewritten Vod.DAT holds the publisher's threats only.
  DefinitionTableSets sets;
  DefinitionsHeaderTexts header;
  // The file is read on its own into fresh sets, without an engine. Whatever shows here was
  // written to disk and did not come from a merge in memory.
  ASSERT_EQ(ReadDefinitionsFile(platform, kFolder, keys::kLoadKey, sets, header),
            DefinitionsFileResult::kRead);
  EXPECT_EQ(header.version, "2027.01.0002");
  EXPECT_EQ(sets.Main()->ThreatName(15), "Publisher.New");
  // The version above proves that the rewrite took place, so a missing layer id means it was kept
  // out and not that the old file was read.
  EXPECT_FALSE(sets.Main()->ThreatName(kFirstLocalId).has_value());
  EXPECT_FALSE(sets.Main()->Cookie("TRACKER.EXAMPLE"));

  // The next load has the layer again, over the rewritten file.
  auto again = Loaded(platform);
  EXPECT_EQ(again->Tables().Main()->ThreatName(kFirstLocalId), "Imported.Threat");
  EXPECT_EQ(ThreatsOfSha256(*again, kShaLayer), std::vector<int32_t>{kFirstLocalId});
}

// The foreign records reuse the other side's digests on purpose. If one slipped through, a digest
// would lead to two ids and the exact comparisons at the end would fail.
TEST(LocalLayer, EachSideKeepsOnlyTheIdsOfItsRange) {
  MemoryPlatform platform;
  // The publisher's file and delta name ids of the layer's range; the
  // layer names one of the publisher's.
  Put(platform, kVod, "2027.01.0001", false, [](TableHandlers& h) {
    Publisher(h);
    h.OnSpywareInfo(0, kFirstLocalId + 1, "Publisher.InLayerRange", "", 1, "");
    h.OnFileDigest(kSectionFileSha256, 0, kFirstLocalId + 1, kShaLayer, true, 0);
    // The last id of the layer's range, so the filter is tried at the upper end as well as just
    // above the first id.
    h.OnIdText(kSectionCookies, 0, kLastLocalId, "wrong-side.example");
  });
  Put(platform, DataFilePath(kFolder, "2027.01.0002"), "2027.01.0002", true,
      [](TableHandlers& h) {
        h.OnSpywareInfo(kOperationAdd, 50000, "Delta.InLayerRange", "", 1, "");
        // One below the layer's first id is still the publisher's and has to be kept. With
        // kFirstLocalId + 1 above, this pins the border from both sides.
        h.OnSpywareInfo(kOperationAdd, kFirstLocalId - 1, "Delta.LastPublisherId", "", 1, "");
      });
  Put(platform, kLayer, "local.0001", false, [](TableHandlers& h) {
    Layer(h);
    h.OnSpywareInfo(0, 20, "Layer.InPublisherRange", "", 1, "");
    h.OnFileDigest(kSectionFileSha256, 0, 20, kShaPublisher, true, 0);
    // This would appear under the key "80000002|Software\\Layer|Run", the root in hexadecimal
    // followed by the path and the value name. Id 20 is the publisher's, so the lookup below must
    // find nothing.
    h.OnRegistry(0, 20, 0x80000002u, "Software\\Layer", "Run");
  });
  auto engine = Loaded(platform);
  const DefinitionTables& main = *engine->Tables().Main();

  EXPECT_EQ(LocalLayer(*engine), "loaded");
  EXPECT_FALSE(main.ThreatName(kFirstLocalId + 1).has_value());
  EXPECT_FALSE(main.ThreatName(50000).has_value());
  EXPECT_EQ(main.ThreatName(kFirstLocalId - 1), "Delta.LastPublisherId");
  EXPECT_FALSE(main.ThreatName(20).has_value());
  EXPECT_FALSE(HasCookie(*engine, "WRONG-SIDE.EXAMPLE"));
  EXPECT_EQ(main.RegistryThreats("80000002|Software\\Layer|Run"), nullptr);
  EXPECT_EQ(ThreatsOfSha256(*engine, kShaPublisher), std::vector<int32_t>{12});
  EXPECT_EQ(ThreatsOfSha256(*engine, kShaLayer), std::vector<int32_t>{kFirstLocalId});
}

// Each case begins with a good layer and spoils it in one way, on a platform of its own, so no
// damage carries over to the next case.
TEST(LocalLayer, ADamagedLayerIsLeftOutAndThePublishersDefinitionsLoad) {
  const struct {
    const char* what;
    std::function<void(MemoryPlatform&)> damage;
  } cases[] = {
      {"cut in its body",
       [](MemoryPlatform& p) {
         const std::string bytes = *p.GetFile(kLayer);
         p.PutFile(kLayer, bytes.substr(0, bytes.size() - 9));
       }},
      {"one byte changed",
       [](MemoryPlatform& p) {
         std::string bytes = *p.GetFile(kLayer);
         // Flips one bit in the middle and keeps the length, so a check of the size alone would
         // not notice it.
         bytes[bytes.size() / 2] ^= 0x20;
         p.PutFile(kLayer, bytes);
       }},
      {"empty", [](MemoryPlatform& p) { p.PutFile(kLayer, ""); }},
      {"unreadable", [](MemoryPlatform& p) { p.RefuseRead(kLayer, platform::kAccessDenied); }},
      {"a delta file in its place",
       [](MemoryPlatform& p) {
         // The file is whole and written with the same key, so it can be refused only for being a
         // delta.
         Put(p, kLayer, "local.0001", true, [](TableHandlers& h) {
           h.OnSpywareInfo(kOperationAdd, kFirstLocalId, "Imported.Threat", "", 255, "");
         });
       }},
  };
  for (const auto& c : cases) {
    MemoryPlatform platform;
    Put(platform, kVod, "2027.01.0001", false, Publisher);
    Put(platform, kLayer, "local.0001", false, Layer);
    c.damage(platform);
    auto engine = Loaded(platform);
    // A refused layer does not count as a load error. The host learns of it through the command's
    // answer alone.
    EXPECT_EQ(engine->GetError(), kLoadErrorNone) << c.what;
    EXPECT_EQ(LocalLayer(*engine), "refused") << c.what;
    EXPECT_EQ(engine->Tables().Main()->ThreatName(12), "Publisher.Threat") << c.what;
    EXPECT_FALSE(engine->Tables().Main()->ThreatName(kFirstLocalId).has_value()) << c.what;
    // Together with the missing name this shows that no part of the layer was merged before it was
    // refused.
    EXPECT_TRUE(ThreatsOfSha256(*engine, kShaLayer).empty()) << c.what;
    EXPECT_NE(engine->QuarantineCipher(), nullptr) << c.what;  // the load went on to its end
  }
}

TEST(LocalLayer, TheAnswerWithoutAnEngine) {
  int32_t length = -1;
  // Filled with a text beforehand, so the test sees that the command empties the buffer and sets
  // the length to 0 even when it has no engine to ask.
  char buffer[10] = "x";
  EXPECT_EQ(SCommand(nullptr, "LOCALLAYER", &length, buffer), kCommandNoEngine);
  EXPECT_EQ(length, 0);
  EXPECT_STREQ(buffer, "");
}

}  // namespace
}  // namespace vellum
