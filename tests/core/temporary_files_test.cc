// CreateTemporaryFile, the one way the engine creates its temporary files,
// and the create-new mode under it: whatever holds a temporary's name is
// deleted without being opened, and the file is created new without going
// through a link. Over the memory double (a name marked as a link is an
// existing entry) and over the real POSIX file system, where a symbolic link
// at the name leads to a victim file outside the folder. Should a link
// reappear between the deletion and the creation, the write fails and
// neither the victim nor the target changes: for the atomic data files, the
// definitions rewrite and the quarantine's sealed copy.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cipher/blowfish.h"
#include "definitions/definitions_writer.h"
#include "platform/atomic_file.h"
#include "platform/testing/forwarding_platform.h"
#include "platform/testing/memory_platform.h"
#include "remedy/quarantine_context.h"
#include "remedy/quarantine_store.h"
#include "remedy/remedy_codes.h"

namespace vellum {
namespace {

namespace fs = std::filesystem;
using platform::Error;
using platform::WriteMode;
using platform::testing::ForwardingPlatform;
using platform::testing::MemoryPlatform;

constexpr char kVictimBytes[] = "the victim's own bytes";

// --- the memory double ---------------------------------------------------------

TEST(CreateNewInMemory, AnExistingNameOrALinkIsRefusedAndNothingChanges) {
  const struct {
    const char* what;
    std::function<void(MemoryPlatform&)> plant;
    std::optional<std::string> left;
  } cases[] = {
      {"a file", [](MemoryPlatform& m) { m.PutFile("d/t", "old"); }, "old"},
      {"a link with a file behind it",
       [](MemoryPlatform& m) {
         m.PutFile("d/t", "through the link");
         m.MarkLink("d/t");
       },
       "through the link"},
      {"a link that leads nowhere", [](MemoryPlatform& m) { m.MarkLink("d/t"); },
       std::nullopt},
  };
  for (const auto& c : cases) {
    MemoryPlatform memory;
    memory.MakeFolder("d");
    c.plant(memory);
    std::unique_ptr<platform::WritableFile> file;
    EXPECT_EQ(memory.OpenForWriting("d/t", WriteMode::kCreateNew, &file),
              platform::kFileExists)
        << c.what;
    EXPECT_EQ(file, nullptr) << c.what;
    EXPECT_EQ(memory.GetFile("d/t"), c.left) << c.what;
  }
}

TEST(CreateTemporaryFileInMemory, WhateverHeldTheNameIsDeletedAndTheFileIsNew) {
  const struct {
    const char* what;
    std::function<void(MemoryPlatform&)> plant;
  } cases[] = {
      {"nothing", [](MemoryPlatform&) {}},
      {"a temporary left by a crash",
       [](MemoryPlatform& m) { m.PutFile("d/t", "stale"); }},
      {"a link",
       [](MemoryPlatform& m) {
         m.PutFile("d/t", "through the link");
         m.MarkLink("d/t");
       }},
      {"a link that leads nowhere", [](MemoryPlatform& m) { m.MarkLink("d/t"); }},
  };
  for (const auto& c : cases) {
    MemoryPlatform memory;
    memory.MakeFolder("d");
    c.plant(memory);
    std::unique_ptr<platform::WritableFile> file;
    ASSERT_EQ(platform::CreateTemporaryFile(memory, "d/t", &file), platform::kOk)
        << c.what;
    ASSERT_NE(file, nullptr) << c.what;
    EXPECT_EQ(file->Append("new", 3), platform::kOk) << c.what;
    EXPECT_EQ(file->Close(), platform::kOk) << c.what;
    EXPECT_EQ(memory.GetFile("d/t"), "new") << c.what;
    // A plain file now: the link-safe calls no longer refuse the name.
    EXPECT_EQ(memory.DeleteFileNoLinks("d/t"), platform::kOk) << c.what;
  }
}

TEST(CreateTemporaryFileInMemory, AFolderAtTheNameStaysAndFailsTheCreation) {
  MemoryPlatform memory;
  memory.MakeFolder("d/t");
  std::unique_ptr<platform::WritableFile> file;
  EXPECT_NE(platform::CreateTemporaryFile(memory, "d/t", &file), platform::kOk);
  EXPECT_TRUE(memory.Exists("d/t"));
}

// A platform that puts something back at `name` right after deleting it, as
// a second process racing the engine would.
class Replanting final : public ForwardingPlatform {
 public:
  Replanting(Platform& target, std::string name, std::function<void()> plant)
      : ForwardingPlatform(target), name_(std::move(name)), plant_(std::move(plant)) {}
  Error DeleteFile(const std::string& path) override {
    const Error error = ForwardingPlatform::DeleteFile(path);
    if (path == name_ && !planted_) {
      planted_ = true;
      plant_();
    }
    return error;
  }

 private:
  std::string name_;
  std::function<void()> plant_;
  bool planted_ = false;
};

TEST(CreateTemporaryFileInMemory, ANameTakenAgainFailsTheWriteAndTheTargetStays) {
  MemoryPlatform memory;
  memory.PutFile("d/f", "old");
  Replanting racing(memory, "d/f.tmp",
                    [&memory] { memory.PutFile("d/f.tmp", "planted"); });
  EXPECT_EQ(platform::WriteFileAtomically(racing, "d/f", "new"), platform::kFileExists);
  EXPECT_EQ(memory.GetFile("d/f"), "old");
}

// --- the real POSIX file system ---------------------------------------------------

// A folder made with mkdtemp for one test, removed with its content after.
class TempFolder {
 public:
  TempFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base && *base ? base : "/tmp") + "/vellum-temp-XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

void Put(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::optional<std::string> Get(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

fs::file_type TypeOf(const std::string& path) {
  std::error_code ignored;
  return fs::symlink_status(path, ignored).type();
}

// A data folder "data" and, beside it, a victim file "outside/victim".
class PosixTemporaryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temp_.path().empty()) << "mkdtemp failed";
    data_ = temp_.path() + "/data";
    victim_ = temp_.path() + "/outside/victim";
    fs::create_directories(data_);
    Put(victim_, kVictimBytes);
  }
  std::string InData(const std::string& name) const { return data_ + "/" + name; }

  TempFolder temp_;
  std::string data_;
  std::string victim_;
};

TEST_F(PosixTemporaryTest, CreateNewRefusesALinkWhereverItLeads) {
  platform::Platform& disk = platform::DefaultPlatform();
  const std::string nowhere = temp_.path() + "/outside/nowhere";
  for (const std::string& target : {victim_, nowhere}) {
    const std::string name = InData("t");
    fs::remove(name);
    fs::create_symlink(target, name);
    std::unique_ptr<platform::WritableFile> file;
    EXPECT_EQ(disk.OpenForWriting(name, WriteMode::kCreateNew, &file),
              platform::kFileExists)
        << target;
    EXPECT_EQ(file, nullptr) << target;
  }
  EXPECT_EQ(Get(victim_), kVictimBytes);
  EXPECT_EQ(TypeOf(nowhere), fs::file_type::not_found) << "nothing made where it leads";
}

TEST_F(PosixTemporaryTest, CreateTemporaryFileReplacesALinkWithARegularFile) {
  platform::Platform& disk = platform::DefaultPlatform();
  fs::create_symlink(victim_, InData("t"));
  std::unique_ptr<platform::WritableFile> file;
  ASSERT_EQ(platform::CreateTemporaryFile(disk, InData("t"), &file), platform::kOk);
  EXPECT_EQ(file->Append("new", 3), platform::kOk);
  EXPECT_EQ(file->Close(), platform::kOk);
  EXPECT_EQ(Get(victim_), kVictimBytes);
  EXPECT_EQ(TypeOf(InData("t")), fs::file_type::regular);
  EXPECT_EQ(Get(InData("t")), "new");
}

// The writers of temporaries, with a link to the victim put back at the
// temporary's name right after the engine deleted it: each one fails, and
// neither the victim nor the file it was to replace changes.
TEST_F(PosixTemporaryTest, ALinkPlantedAgainAfterTheDeletionFailsEveryWriter) {
  const struct {
    const char* what;
    std::string temporary;
    std::string target;                              // the file that must stay as it was
    std::string target_content;                      // put there first
    std::function<bool(platform::Platform&)> write;  // true when it reports success
  } cases[] = {
      {"an atomic data file", InData("TRUSTED.DAT.tmp"), InData("TRUSTED.DAT"), "old ids",
       [this](platform::Platform& p) {
         return platform::WriteFileAtomically(p, InData("TRUSTED.DAT"), "new ids") ==
                platform::kOk;
       }},
      {"the definitions rewrite", InData("Vod.DAT.TMP"), InData("Vod.DAT"),
       "old definitions",
       [this](platform::Platform& p) {
         DefinitionsWriter writer(p);
         writer.SetKey("key");
         DefinitionsSources sources;
         sources.header = [](int32_t which) {
           return std::string(which ? "v0001" : "01/2005");
         };
         sources.next_spyware_info = [](SpywareInfoEntry*) { return false; };
         writer.SetSources(std::move(sources));
         return writer.WriteTemporary(InData("Vod.DAT.TMP"), false);
       }},
      {"the quarantine's sealed copy", InData("q.qrt.ase"), InData("bad.exe"),
       "spyware bytes",
       [this](platform::Platform& p) {
         BlowfishCipher cipher;
         cipher.SetKey("key");
         QuarantineContext context{p, &cipher, 8, true};
         const std::string from = InData("bad.exe");
         const std::string to = InData("q.qrt");
         return MoveIntoQuarantine(context, from.c_str(), to.c_str()) == kActionOk;
       }},
  };
  for (const auto& c : cases) {
    Put(c.target, c.target_content);
    fs::create_symlink(victim_, c.temporary);
    const std::string temporary = c.temporary;
    const std::string victim = victim_;
    Replanting racing(platform::DefaultPlatform(), temporary,
                      [temporary, victim] { fs::create_symlink(victim, temporary); });

    EXPECT_FALSE(c.write(racing)) << c.what;

    EXPECT_EQ(Get(victim_), kVictimBytes) << c.what << ": the victim is unchanged";
    EXPECT_EQ(Get(c.target), c.target_content) << c.what << ": the target is as it was";
    EXPECT_EQ(TypeOf(c.target), fs::file_type::regular) << c.what;
    fs::remove(c.temporary);
  }
}

}  // namespace
}  // namespace vellum
