// The readers of profiles.ini and Local State, and the check that a
// profile's path stays in its browser's folder or the home folder.
#include "platform/browser_profiles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vellum::platform {
namespace {

// Table-driven checks of the functions that turn a browser's own profile lists into folders, with
// every input a literal or built string. ReadProfilesIni yields entries of a path and a relative
// flag, and ProfileFolder resolves one entry against the browser's root or the home folder, giving
// an empty string for a refusal. For a browser inside a Wine prefix, WindowsIniProfile has to
// rewrite the entry before ProfileFolder judges it. ReadLocalStateProfiles yields bare names
// instead, and IsPlainFolderName tells which of those are a single path component.
TEST(ProfilesIni, ReadsEveryProfileSectionsPathInFileOrder) {
  const struct {
    const char* what;
    const char* text;
    std::vector<IniProfile> profiles;
  } cases[] = {
      {"two profiles and an install section",
       "[Install4F96D1932A9F858E]\nDefault=abc.default-release\nLocked=1\n\n"
       "[Profile1]\nName=default\nIsRelative=1\nPath=xyz.default\n\n"
       "[Profile0]\r\nName=default-release\r\nIsRelative=1\r\nPath=abc.default-release\r\n"
       "Default=1\r\n\r\n[General]\nStartWithLastProfile=1\nVersion=2\n",
       {{"xyz.default", true}, {"abc.default-release", true}}},
      {"an absolute path", "[Profile0]\nIsRelative=0\nPath=/home/u/elsewhere/p\n",
       {{"/home/u/elsewhere/p", false}}},
      {"IsRelative absent is relative", "[Profile0]\nPath = p \n", {{"p", true}}},
      {"a section without a path", "[Profile0]\nName=x\n[Profile1]\nPath=q\n", {{"q", true}}},
      {"a path outside a profile section", "[General]\nPath=no\n", {}},
      {"no sections", "Path=no\n", {}},
      {"an unterminated section name", "[Profile0\nPath=p", {{"p", true}}},
      {"empty", "", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadProfilesIni(c.text), c.profiles) << c.what;
}

TEST(ProfilesIni, KeepsNoMoreThanTheProfileLimit) {
  std::string text;
  // Ten sections past the limit, each with a valid path, so only the cap can shorten the result.
  for (size_t i = 0; i < kMaxBrowserProfiles + 10; ++i) {
    text += "[Profile" + std::to_string(i) + "]\nPath=p" + std::to_string(i) + "\n";
  }
  EXPECT_EQ(ReadProfilesIni(text).size(), kMaxBrowserProfiles);
}

// A relative path is joined to the root and tidied, so "./abc//" becomes root + "/abc", while any
// climb with ".." is refused. An absolute path must lie strictly below home and may hold no "." or
// ".." component: "/home/u/./p" is refused although it would stay inside.
TEST(ProfileFolder, KeepsAProfileInItsFolderOrTheHomeFolder) {
  const std::string root = "/home/u/.mozilla/firefox";
  // The comparison with home must end at a separator, since "/home/uu/p" begins with the same
  // characters yet belongs to another folder.
  const std::string home = "/home/u";
  const struct {
    const char* path;
    bool relative;
    const char* folder;  // "" refused
  } cases[] = {
      {"abc.default", true, "/home/u/.mozilla/firefox/abc.default"},
      {"Profiles/abc", true, "/home/u/.mozilla/firefox/Profiles/abc"},
      {"./abc//", true, "/home/u/.mozilla/firefox/abc"},
      {"../abc", true, ""},
      {"abc/../../x", true, ""},
      {"..", true, ""},
      {".", true, ""},
      {"", true, ""},
      {"/etc", true, ""},  // an absolute path said to be relative
      {"/home/u/profiles/p", false, "/home/u/profiles/p"},
      {"/home/u//profiles/p/", false, "/home/u/profiles/p"},
      {"/home/u", false, ""},  // the home folder itself
      {"/home/u/../v/p", false, ""},
      {"/home/u/./p", false, ""},
      {"/home/uu/p", false, ""},
      {"/etc/passwd", false, ""},
      {"home/u/p", false, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ProfileFolder({c.path, c.relative}, root, home), c.folder)
        << c.path << (c.relative ? " relative" : " absolute");
  }
  // The explicit length keeps the zero byte inside the path. The table's const char* would end at
  // it and leave "a", an acceptable name, so this case stands apart.
  EXPECT_EQ(ProfileFolder({std::string("a\0b", 3), true}, root, home), "");
}

TEST(ProfileFolder, KeepsAWindowsProfileOfAPrefixInItsFolderOrItsUsersFolder) {
  const std::string drive_c = "/p/drive_c";
  const std::string home = drive_c + "/users/u";
  // The root is four levels below home, so three steps up from it reach home + "/AppData/x". That
  // is still in the user's folder but refused, because a relative path is held to the root alone.
  const std::string root = home + "/AppData/Roaming/Mozilla/Firefox";
  const struct {
    const char* path;
    bool relative;
    const char* folder;  // "" refused
  } cases[] = {
      {"Profiles\\abc.default-release", true,
       "/p/drive_c/users/u/AppData/Roaming/Mozilla/Firefox/Profiles/abc.default-release"},
      {"Profiles/abc", true, "/p/drive_c/users/u/AppData/Roaming/Mozilla/Firefox/Profiles/abc"},
      {"..\\..\\..\\x", true, ""},
      {"Profiles\\..\\..\\x", true, ""},
      {"\\users\\u\\x", true, ""},  // rooted, said to be relative
      {"C:\\users\\u\\profiles\\p", false, "/p/drive_c/users/u/profiles/p"},
      {"c:\\users\\u\\profiles\\p", false, "/p/drive_c/users/u/profiles/p"},
      {"C:\\users\\u", false, ""},  // the user's folder itself
      {"C:\\users\\v\\p", false, ""},  // another user's
      {"C:\\users\\u\\..\\v\\p", false, ""},
      {"C:\\windows\\p", false, ""},
      {"Z:\\home\\me\\p", false, ""},  // another drive: outside the prefix
      {"D:\\p", false, ""},
      {"/p/drive_c/users/u/p", false, "/p/drive_c/users/u/p"},
      {"/etc/p", false, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ProfileFolder(WindowsIniProfile({c.path, c.relative}, drive_c), root, home),
              c.folder)
        << c.path << (c.relative ? " relative" : " absolute");
  }
}

TEST(WinePrefixOfPath, IsTheFolderAboveTheLastDriveCUsers) {
  EXPECT_EQ(WinePrefixOfPath("/h/.wine/drive_c/users/u/AppData/Local/Chromium/User Data/"
                             "Default/Cookies"),
            "/h/.wine");
  // With one prefix nested in another the innermost wins; taking the first match would give "/a".
  EXPECT_EQ(WinePrefixOfPath("/a/drive_c/users/x/b/drive_c/users/u/c"), "/a/drive_c/users/x/b");
  EXPECT_EQ(WinePrefixOfPath("/h/.config/chromium/Default/Cookies"), "");
  // Nothing stands above drive_c here, so the result is empty, just as for a path outside a
  // prefix.
  EXPECT_EQ(WinePrefixOfPath("/drive_c/users/u/c"), "");
  // "users" must match as a whole component, not as the start of "usersx".
  EXPECT_EQ(WinePrefixOfPath("/h/drive_c/usersx/c"), "");
}

// Only the info_cache of the top-level profile object counts; the one buried under "browser" must
// add nothing. Keys come back decoded to UTF-8, so the surrogate pair becomes four bytes and "\/"
// a plain slash. The result is all or nothing: damage or trailing text after the cache discards
// keys already read.
TEST(LocalState, ReadsTheKeysOfTheProfileInfoCache) {
  const struct {
    const char* what;
    std::string text;
    std::vector<std::string> profiles;
  } cases[] = {
      {"two profiles among other keys",
       R"({"browser":{"x":[1,2,{"profile":{"info_cache":{"no":1}}}]},)"
       R"("profile":{"last_used":"Default","info_cache":{"Default":{"name":"Person 1",)"
       R"("avatar":null,"n":-1.5e3,"b":true},"Profile 1":{"name":"W\"ork"}},"x":false}})",
       {"Default", "Profile 1"}},
      {"escaped key", R"({"profile":{"info_cache":{"Profile \u00e9\ud83d\ude00\/2":{}}}})",
       {"Profile \xc3\xa9\xf0\x9f\x98\x80/2"}},
      {"no info cache", R"({"profile":{"last_used":"Default"}})", {}},
      {"info cache not an object", R"({"profile":{"info_cache":[1]}})", {}},
      {"damaged after the keys", R"({"profile":{"info_cache":{"Default":{}}})", {}},
      {"trailing text", R"({"profile":{"info_cache":{"Default":{}}}} x)", {}},
      {"a lone low surrogate", R"({"profile":{"info_cache":{"\udc00":{}}}})", {}},
      {"a control character in a string", "{\"profile\":{\"info_cache\":{\"a\nb\":{}}}}", {}},
      {"not an object", "[]", {}},
      {"empty", "", {}},
      {"nested too deep", std::string(100, '[') + std::string(100, ']'), {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadLocalStateProfiles(c.text), c.profiles) << c.what;
}

// Only the whole names "." and ".." are refused, so "..x" passes. A separator or a zero byte
// anywhere disqualifies a name.
TEST(LocalState, PlainFolderNames) {
  const struct {
    // A std::string, so that the name with the zero byte keeps its three characters.
    std::string name;
    bool plain;
  } cases[] = {{"Default", true}, {"Profile 1", true}, {"", false},          {".", false},
               {"..", false},     {"../x", false},     {"a/b", false},       {"..x", true},
               {std::string("a\0b", 3), false}};
  for (const auto& c : cases) EXPECT_EQ(IsPlainFolderName(c.name), c.plain) << c.name;
}

}  // namespace
}  // namespace vellum::platform
