// WriteFileAtomically, and the engine's three data files written through it:
// whatever step fails, and wherever the process stops, each file holds its
// old content or its new one.
#include "platform/atomic_file.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "autoaction/settings_file.h"
#include "detections/item_list_file.h"
#include "platform/testing/fault_platform.h"
#include "platform/testing/memory_platform.h"
#include "trust/trust_list.h"

namespace vellum {
namespace {

using platform::testing::FaultKind;
using platform::testing::FaultPlatform;
using platform::testing::MemoryPlatform;

const std::string kFolder = "data";
// Uses the platform's separator, so the paths match those the engine's own writers build from the
// same folder.
std::string InFolder(const std::string& name) {
  return kFolder + platform::PathSeparator() + name;
}

TEST(AtomicFile, WritesANewFileAndLeavesNoTemporary) {
  MemoryPlatform memory;
  memory.MakeFolder(kFolder);
  EXPECT_EQ(platform::WriteFileAtomically(memory, InFolder("f"), "new"), platform::kOk);
  EXPECT_EQ(memory.GetFile(InFolder("f")), "new");
  // Compares the complete list of files, so a temporary left under any name would show.
  EXPECT_EQ(memory.Files(), (std::vector<std::string>{InFolder("f")}));
}

TEST(AtomicFile, ReplacesTheWholeContent) {
  const struct {
    const char* label;
    std::string old_content;
    std::string new_content;
  } cases[] = {
      {"longer to shorter", "old and long", "new"},
      {"shorter to longer", "o", "new and longer"},
      {"to empty", "old", ""},
      {"with zero bytes", "old", std::string("a\0b", 3)},
  };
  // The case with zero bytes gives its length of 3 explicitly, since a string made from the bare
  // literal would stop at the zero and hold only "a".
  for (const auto& c : cases) {
    MemoryPlatform memory;
    memory.PutFile(InFolder("f"), c.old_content);
    EXPECT_EQ(platform::WriteFileAtomically(memory, InFolder("f"), c.new_content),
              platform::kOk)
        << c.label;
    EXPECT_EQ(memory.GetFile(InFolder("f")), c.new_content) << c.label;
    // One file in total: the temporary was renamed or deleted, not left beside the target.
    EXPECT_EQ(memory.Files().size(), 1u) << c.label;
  }
}

TEST(AtomicFile, AStaleTemporaryIsReplaced) {
  MemoryPlatform memory;
  // Stands for an earlier write that stopped halfway. It must neither block the new write nor end
  // up in its content.
  memory.PutFile(InFolder("f") + platform::kAtomicFileSuffix, "left by a crash");
  EXPECT_EQ(platform::WriteFileAtomically(memory, InFolder("f"), "new"), platform::kOk);
  EXPECT_EQ(memory.GetFile(InFolder("f")), "new");
  EXPECT_EQ(memory.Files(), (std::vector<std::string>{InFolder("f")}));
}

TEST(AtomicFile, AMissingFolderIsReportedAndNothingIsCreated) {
  MemoryPlatform memory;
  EXPECT_EQ(platform::WriteFileAtomically(memory, InFolder("f"), "new"),
            platform::kPathNotFound);
  EXPECT_TRUE(memory.Files().empty());
  // The writer does not create the folder on its own.
  EXPECT_FALSE(memory.Exists(kFolder));
}

// One of the engine's data files: how to write its old and its new content.
struct DataFile {
  const char* label;
  std::string path;
  // Both writers return a platform error, so the fault loop can treat the three files alike.
  // write_new is meant to follow write_old on the same platform.
  std::function<platform::Error(platform::Platform&)> write_old;
  std::function<platform::Error(platform::Platform&)> write_new;
};

std::vector<DataFile> DataFiles() {
  // Held by shared_ptr because the writers returned from this function go on using it.
  auto names = std::make_shared<ItemList>();
  for (const auto& [id, name] : {std::pair{4, "Alpha"}, {9, "Beta"}}) {
    ItemRecord threat;
    threat.SetType(7);
    threat.SetId(id);
    threat.SetName(name);
    names->Add(threat);
  }
  // The slot outlives each call, so adding Beta works on the list that already has Alpha. Copies
  // of the writer share it, and a new run therefore needs a new call of DataFiles.
  auto trust_list = std::make_shared<std::unique_ptr<ItemList>>();
  auto trust = [names, trust_list](platform::Platform& platform, const char* name) {
    const int32_t result = TrustList(platform, kFolder, trust_list.get()).AddTrust(name, names.get());
    // The trust list has its own result codes; a result other than success is reported as a write
    // fault, since the caller only asks whether the write succeeded.
    return result == TrustList::kOk ? platform::kOk : platform::kWriteFault;
  };

  auto settings = [](platform::Platform& platform, const char* prefix) {
    AutoActionSettings values;
    values.automatic_action = 1;
    values.quarantine_name_prefix = prefix;
    return SettingsFile(platform).Save(InFolder(SettingsFile::kFileName), values);
  };

  // The number of entries, 1 for the old file and 3 for the new, is what makes the two contents
  // differ.
  auto list = [](platform::Platform& platform, int entries) {
    ItemList detections;
    for (int i = 0; i < entries; ++i) {
      ItemRecord record;
      record.SetName("detection " + std::to_string(i));
      detections.Add(record);
    }
    return ItemListFile(platform).Save(detections, InFolder("spyware.dat"));
  };

  return {
      {"trust file", InFolder(TrustList::kFileName),
       [trust](platform::Platform& p) { return trust(p, "Alpha"); },
       [trust](platform::Platform& p) { return trust(p, "Beta"); }},
      {"settings file", InFolder(SettingsFile::kFileName),
       [settings](platform::Platform& p) { return settings(p, "old"); },
       [settings](platform::Platform& p) { return settings(p, "new prefix"); }},
      {"list file", InFolder("spyware.dat"),
       [list](platform::Platform& p) { return list(p, 1); },
       [list](platform::Platform& p) { return list(p, 3); }},
  };
}

// The old and the new content of a data file, written without faults.
struct Contents {
  std::string old_content;
  std::string new_content;
};

// Runs both writers in order on a platform without faults and keeps the bytes after each.
Contents Expected(DataFile file) {
  MemoryPlatform memory;
  memory.MakeFolder(kFolder);
  EXPECT_EQ(file.write_old(memory), platform::kOk) << file.label;
  Contents contents{*memory.GetFile(file.path), ""};
  EXPECT_EQ(file.write_new(memory), platform::kOk) << file.label;
  contents.new_content = *memory.GetFile(file.path);
  // If both were equal, the fault test could not tell a file left alone from one replaced.
  EXPECT_NE(contents.old_content, contents.new_content) << file.label;
  return contents;
}

// Fails the first change of the write, then the second, and so on until the write gets through, so
// no step has to be named here. If a write made four changes and reported each failure, n = 1 to 4
// would fail and n = 5 would succeed.
TEST(AtomicFile, EveryFailedStepLeavesTheOldContent) {
  const size_t kinds = DataFiles().size();
  for (bool crash : {false, true}) {
    for (size_t kind = 0; kind < kinds; ++kind) {
      // Each run starts from fresh writers: the trust writer keeps its list.
      const Contents contents = Expected(DataFiles()[kind]);
      bool succeeded = false;
      for (int n = 1; !succeeded; ++n) {
        DataFile file = DataFiles()[kind];
        // Stops the loop if a writer fails for some other reason, when raising n would never help.
        ASSERT_LT(n, 100) << file.label << ": the write never succeeds";
        const std::string label = std::string(file.label) + (crash ? ", crash" : ", failure") +
                                  " at change " + std::to_string(n);
        MemoryPlatform memory;
        memory.MakeFolder(kFolder);
        FaultPlatform faults(memory);
        // The old content is written before the fault is armed, so the fault falls on the new
        // write.
        ASSERT_EQ(file.write_old(faults), platform::kOk) << label;
        faults.FailAt(FaultKind::kAnyChange, n, platform::kWriteFault, crash);
        const platform::Error error = file.write_new(faults);
        succeeded = error == platform::kOk;
        // Done after a successful write as well: success may be reported only when the new content
        // would survive a crash.
        if (crash) memory.SimulateCrash();
        const std::optional<std::string> content = memory.GetFile(file.path);
        ASSERT_TRUE(content.has_value()) << label;
        // Either content is accepted, since a fault late in the write can come after the new file
        // is in place. A mixed, cut or missing file is not.
        EXPECT_TRUE(*content == contents.old_content || *content == contents.new_content)
            << label;
        if (succeeded) {
          EXPECT_EQ(*content, contents.new_content) << label;
        }
        // A process that stopped cannot clean up, so the temporary is required to be gone only
        // after an ordinary failure.
        if (!crash && *content == contents.old_content) {
          EXPECT_FALSE(memory.Exists(file.path + platform::kAtomicFileSuffix))
              << label << ": the temporary is deleted";
        }
        if (crash) {
          // After the restart, the next write puts the new content in place.
          faults.Reset();
          // Uses the same writer again with the fault lifted. A temporary left by the crash must
          // not hinder it, and repeating a write that had succeeded must give the same content.
          EXPECT_EQ(file.write_new(faults), platform::kOk) << label;
          EXPECT_EQ(memory.GetFile(file.path), contents.new_content) << label;
          EXPECT_FALSE(memory.Exists(file.path + platform::kAtomicFileSuffix)) << label;
        }
      }
    }
  }
}

}  // namespace
}  // namespace vellum
