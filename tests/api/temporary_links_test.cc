// The temporary files the engine writes, as a host sees them: a symbolic
// link planted at a temporary's name before the operation, leading to a
// victim file outside the data folder, is never written through. After the
// operation the victim holds its bytes, the temporary's name is free again,
// and the final file is a regular file (not a link) with the new content.
// Also the automatic quarantine with no quarantine folder set: the sealed
// copy goes to the data folder's own quarantine folder, not to "/".
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "tests/api/api_fixture.h"

#ifndef VELLUM_TEST_DATA
#error "VELLUM_TEST_DATA names the tests/data folder"
#endif

namespace vellum::test {
namespace {

namespace fs = std::filesystem;

constexpr char kVictimBytes[] = "the victim's own bytes";
// A file the loaded definitions detect by rule: "evil.exe" in a folder
// "system32", of 100 or 200 bytes.
const std::string kThreatBytes =
    "a small threat, found by its name " + std::string(66, '.');

std::string Fixture(const std::string& name) {
  std::ifstream in(std::string(VELLUM_TEST_DATA) + "/loader/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  return std::string((std::istreambuf_iterator<char>(in)),
                     std::istreambuf_iterator<char>());
}

std::optional<std::string> Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in.good()) return std::nullopt;
  return std::string((std::istreambuf_iterator<char>(in)),
                     std::istreambuf_iterator<char>());
}

void Write(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

class TemporaryLinks : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    char pattern[] = "/tmp/vellum-victim-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    outside_ = pattern;
  }
  void TearDown() override {
    EngineTest::TearDown();
    std::error_code ignored;
    fs::remove_all(outside_, ignored);
  }

  // A data folder of its own for each case, holding the definitions.
  std::string NewDataFolder(const std::string& name) {
    const std::string data = folder_ + "/" + name;
    fs::create_directories(data);
    Write(data + "/Vod.DAT", Fixture("Vod.DAT"));
    return data;
  }
  static void CreateIn(const std::string& data) {
    ASSERT_EQ(CreateScanEngine(data.c_str(), 0, 3, 0), VELLUM_OK);
  }
  static void CreateAndLoadIn(const std::string& data) {
    CreateIn(data);
    ASSERT_EQ(LoadDat(0, 0), VELLUM_OK);
    ASSERT_TRUE(WaitIdle());
  }
  // Puts the threat file at data/system32/evil.exe and checks it: the detection
  // becomes the current one.
  static void Detect(const std::string& data) {
    const std::string threat = data + "/system32/evil.exe";
    Write(threat, kThreatBytes);
    ASSERT_EQ(FileCheck(0, threat.c_str(), static_cast<vellum_long>(kThreatBytes.size())),
              VELLUM_CHECK_FOUND);
  }
  static vellum_long SetSettings(const char* folder) {
    char prefix[] = "P";
    char startup[] = "startup";
    char quarantine[64];
    snprintf(quarantine, sizeof quarantine, "%s", folder);
    char fourth[] = "fourth";
    char key[] = "ignored";
    return SetAutoAction(0, 1, 0, prefix, startup, quarantine, fourth, key);
  }

  std::string outside_;
};

struct LinkCase {
  const char* what;
  const char* temporary;  // in the data folder
  const char* final;      // in the data folder
  // Everything before the link is planted (an engine may stay alive).
  std::function<void(const std::string& data)> prepare;
  // The operation that writes the temporary.
  std::function<void(const std::string& data)> run;
  // What the final file must hold.
  std::function<void(const std::string& data, const std::string& content)> check;
};

TEST_F(TemporaryLinks, ALinkAtATemporaryNameIsNeverWrittenThrough) {
  std::string settings_reference;
  {
    // The settings file SetAutoAction writes where no link is planted.
    const std::string data = NewDataFolder("settings-reference");
    CreateIn(data);
    ASSERT_EQ(SetSettings("Q"), VELLUM_OK);
    ASSERT_EQ(DisposeScanEngine(), VELLUM_OK);
    settings_reference = Read(data + "/AutoConfig.dat").value_or("");
    ASSERT_FALSE(settings_reference.empty());
  }
  const LinkCase cases[] = {
      {"a delta load rewriting Vod.DAT", "Vod.DAT.TMP", "Vod.DAT",
       [](const std::string& data) {
         Write(data + "/2005.01.0124", Fixture("2005.01.0124"));
         Write(data + "/2005.01.0125", Fixture("2005.01.0125"));
       },
       [](const std::string& data) {
         CreateAndLoadIn(data);
         EXPECT_EQ(GetError(), 0);
       },
       [](const std::string& data, const std::string& content) {
         EXPECT_EQ(content == Fixture("rewritten.0125"), true)
             << "the merged definitions";
         EXPECT_FALSE(fs::exists(data + "/2005.01.0124")) << "the applied deltas go";
       }},
      {"AddTrust", "TRUSTED.DAT.tmp", "TRUSTED.DAT", nullptr,
       [](const std::string& data) {
         CreateAndLoadIn(data);
         EXPECT_EQ(AddTrust("Foo"), VELLUM_TRUST_OK);
       },
       [](const std::string&, const std::string& content) {
         EXPECT_EQ(content, std::string("\x0c\0\0\0", 4)) << "the id of Foo";
       }},
      {"SetAutoAction's settings file", "AutoConfig.dat.tmp", "AutoConfig.dat", nullptr,
       [](const std::string& data) {
         CreateIn(data);
         EXPECT_EQ(SetSettings("Q"), VELLUM_OK);
       },
       [&settings_reference](const std::string&, const std::string& content) {
         EXPECT_EQ(content == settings_reference, true) << "the settings, enciphered";
       }},
      {"SaveSpywareList", "list.dat.tmp", "list.dat", nullptr,
       [](const std::string& data) {
         CreateAndLoadIn(data);
         Detect(data);
         EXPECT_EQ(SaveSpywareList((data + "/list.dat").c_str()), 1);
       },
       [](const std::string& data, const std::string& content) {
         EXPECT_FALSE(content.empty());
         ASSERT_EQ(ClearSpywareList(), VELLUM_OK);
         EXPECT_EQ(LoadSpywareList((data + "/list.dat").c_str()), 1);
         EXPECT_EQ(GetSpywareDetected(), 1) << "the saved detection loads back";
       }},
      {"QuarantineFile's sealed copy", "q/evil.qrt.ase", "q/evil.qrt",
       [](const std::string& data) { fs::create_directories(data + "/q"); },
       [](const std::string& data) {
         CreateAndLoadIn(data);
         Detect(data);
         EXPECT_EQ(QuarantineFile((data + "/q/evil.qrt").c_str()), VELLUM_ACTION_OK);
       },
       [](const std::string& data, const std::string& content) {
         EXPECT_FALSE(fs::exists(data + "/system32/evil.exe")) << "the threat moved away";
         EXPECT_EQ(content.find("small threat"), std::string::npos)
             << "sealed, not plain";
         EXPECT_EQ(RestoreFile((data + "/q/evil.qrt").c_str(),
                               (data + "/system32/evil.exe").c_str()),
                   VELLUM_ACTION_OK);
         EXPECT_EQ(Read(data + "/system32/evil.exe"), kThreatBytes) << "it restores";
       }},
      {"RestoreFile's unsealed copy", "system32/evil.exe.ase", "system32/evil.exe",
       [](const std::string& data) {
         fs::create_directories(data + "/q");
         CreateAndLoadIn(data);
         Detect(data);
         ASSERT_EQ(QuarantineFile((data + "/q/evil.qrt").c_str()), VELLUM_ACTION_OK);
       },
       [](const std::string& data) {
         EXPECT_EQ(RestoreFile((data + "/q/evil.qrt").c_str(),
                               (data + "/system32/evil.exe").c_str()),
                   VELLUM_ACTION_OK);
       },
       [](const std::string& data, const std::string& content) {
         EXPECT_EQ(content, kThreatBytes) << "the restored file";
         EXPECT_FALSE(fs::exists(data + "/q/evil.qrt")) << "the quarantine file goes";
       }},
  };
  int number = 0;
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string data = NewDataFolder("case" + std::to_string(++number));
    const std::string victim = outside_ + "/victim" + std::to_string(number);
    Write(victim, kVictimBytes);
    if (c.prepare) c.prepare(data);
    const std::string temporary = data + "/" + c.temporary;
    fs::create_symlink(victim, temporary);

    c.run(data);

    EXPECT_EQ(Read(victim), kVictimBytes) << "the victim is unchanged";
    EXPECT_FALSE(fs::exists(fs::symlink_status(temporary)))
        << "no temporary and no link left";
    const std::string final_path = data + "/" + c.final;
    EXPECT_EQ(fs::symlink_status(final_path).type(), fs::file_type::regular)
        << "the final file is a regular file, not a link";
    c.check(data, Read(final_path).value_or(""));
    ASSERT_EQ(DisposeScanEngine(), VELLUM_OK);
  }
}

// A link planted at the temporary's name that leads nowhere is not made
// into a file where it leads.
TEST_F(TemporaryLinks, ALinkLeadingNowhereCreatesNothingWhereItLeads) {
  const std::string data = NewDataFolder("dangling");
  const std::string nowhere = outside_ + "/created-through-the-link";
  fs::create_symlink(nowhere, data + "/TRUSTED.DAT.tmp");
  CreateAndLoadIn(data);
  EXPECT_EQ(AddTrust("Foo"), VELLUM_TRUST_OK);
  EXPECT_FALSE(fs::exists(fs::symlink_status(nowhere)));
  EXPECT_EQ(Read(data + "/TRUSTED.DAT"), std::string("\x0c\0\0\0", 4));
  EXPECT_EQ(fs::symlink_status(data + "/TRUSTED.DAT").type(), fs::file_type::regular);
}

// With no quarantine folder set, the automatic quarantine of a check seals
// the file into the data folder's own quarantine folder, created for it;
// nothing is written at the top of the file system.
TEST_F(TemporaryLinks, AutomaticQuarantineWithNoFolderGoesToTheDataFolder) {
  const std::string data = NewDataFolder("automatic");
  auto sealed_at_root = [] {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator("/")) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("P", 0) == 0 && name.size() > 4 &&
          name.compare(name.size() - 4, 4, ".qrt") == 0) {
        names.push_back(name);
      }
    }
    return names;
  };
  const std::vector<std::string> before = sealed_at_root();
  CreateAndLoadIn(data);
  ASSERT_EQ(SetSettings(""), VELLUM_OK);
  ASSERT_FALSE(fs::exists(data + "/quarantine")) << "made only when needed";
  Detect(data);

  EXPECT_FALSE(fs::exists(data + "/system32/evil.exe")) << "quarantined automatically";
  vellum_long status = -1;
  EXPECT_EQ(GetSpywareAutoStatus(&status), VELLUM_OK);
  EXPECT_EQ(status, 1);
  std::vector<std::string> sealed;
  for (const auto& entry : fs::directory_iterator(data + "/quarantine")) {
    sealed.push_back(entry.path().filename().string());
  }
  ASSERT_EQ(sealed.size(), 1u);
  EXPECT_EQ(sealed[0].rfind("P", 0), 0u) << sealed[0];
  EXPECT_EQ(sealed[0].substr(sealed[0].size() - 4), ".qrt") << sealed[0];
  EXPECT_EQ(sealed_at_root(), before) << "nothing at the top of the file system";
  EXPECT_EQ(RestoreFile((data + "/quarantine/" + sealed[0]).c_str(),
                        (data + "/system32/evil.exe").c_str()),
            VELLUM_ACTION_OK);
  EXPECT_EQ(Read(data + "/system32/evil.exe"), kThreatBytes);
}

}  // namespace
}  // namespace vellum::test
