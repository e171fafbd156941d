// The emulated registry of the POSIX backend (posix_registry.h) over a real
// temporary folder: what one PosixRegistry writes, a second one over the same
// folder reads back; the root files' text form and their atomic replace; a
// corrupt root file set aside; no store at all for an empty folder name;
// names without regard to case across a reload; two processes on one store
// keeping each other's changes; the folder from the environment.
#include "platform/posix/posix_registry.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

namespace vellum::platform::posix {
namespace {

// A folder made with mkdtemp for one test, removed with its content after.
class TempFolder {
 public:
  // An unset or empty TMPDIR falls back to /tmp. When mkdtemp fails, path_ stays empty, which is
  // the sign of failure that users of the class test for.
  TempFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") +
                          "/vellum-registry-XXXXXX";
    // mkdtemp writes the chosen letters over the X's in the buffer it is given, so pattern must be
    // a writable string and is the folder's real name only after the call succeeds.
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  // The overload taking an error_code is used so that a failed removal cannot throw out of a
  // destructor. With an empty path_ there is nothing to remove.
  ~TempFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

void Put(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A file that cannot be opened gives nullopt and an empty file gives "", so a test can tell a
// missing file from one without content.
std::optional<std::string> Get(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Lists one level, without descending. A folder that cannot be opened gives an empty list instead
// of an exception, because the iterator gets an error_code and then starts at its end.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

// A value as the registry holds it: the bytes include a string's terminator when one was stored,
// so "k" set by SetText compares equal to two bytes and not to one.
struct Value {
  uint32_t type = 0;
  std::string data;
  bool operator==(const Value&) const = default;
};

// Used by the test library when a comparison fails. Going through unsigned char prints each byte
// as a number from 0 to 255, so terminators and control bytes show up and 0xff reads as 255, not
// -1.
std::ostream& operator<<(std::ostream& out, const Value& value) {
  out << "type " << value.type << ", " << value.data.size() << " bytes:";
  for (unsigned char c : value.data) out << ' ' << static_cast<int>(c);
  return out;
}

// The type and bytes of a value, or the error of reading it.
std::variant<Error, Value> Read(RegistryTree& registry, RegKey key,
                                const std::string& name) {
  Value value;
  uint32_t size = 0;
  // Reading takes two calls: a null buffer asks for the size alone, then a buffer of that size
  // takes the bytes. A result other than kOk, which is zero, ends the read and becomes the
  // variant's Error side.
  if (Error error = registry.QueryValue(key, name, &value.type, nullptr, &size)) {
    return error;
  }
  value.data.resize(size);
  // For an empty value size is 0, but data() of an empty string is still not null, so this call
  // remains a read and does not turn into a second size query.
  if (Error error = registry.QueryValue(key, name, &value.type,
                                        value.data.data(), &size)) {
    return error;
  }
  value.data.resize(size);
  return value;
}

// Creates or opens the key and hands its handle to the caller, who closes it. It uses EXPECT
// because ASSERT cannot be used in a function that returns a value; after a failure the test goes
// on with whatever key holds, which starts as 0.
RegKey MustCreate(RegistryTree& registry, RegKey parent, const std::string& path,
                  uint32_t* disposition = nullptr) {
  RegKey key = 0;
  EXPECT_EQ(registry.CreateKey(parent, path, kKeyAllAccess, &key, disposition), kOk)
      << path;
  return key;
}

Error SetText(RegistryTree& registry, RegKey key, const std::string& name,
              const std::string& text) {
  // The terminator that c_str() supplies is counted in the size and stored with the text: "value"
  // goes in as 6 bytes.
  return registry.SetValue(key, name, kRegSz, text.c_str(),
                           static_cast<uint32_t>(text.size() + 1));
}

class PosixRegistryTest : public ::testing::Test {
 protected:
  // A fatal failure here skips the test body. Without it the body would run with an empty folder
  // name, which means a registry without a store, and paths built from it would start at the root
  // of the file system.
  void SetUp() override { ASSERT_FALSE(temp_.path().empty()) << "mkdtemp failed"; }
  const std::string& folder() const { return temp_.path(); }

  TempFolder temp_;
};

TEST_F(PosixRegistryTest, ValuesOfEveryTypeSurviveAReload) {
  using namespace std::string_literals;
  // Data is a std::string and most literals carry the s suffix so that embedded zero bytes count:
  // "one\0two\0\0"s has 9 bytes, where a plain literal would end after "one". Some rows hold data
  // that does not fit their type on purpose, such as a kRegSz of "ab" without a terminator and a
  // kRegDword of 2 bytes; they must come back unchanged too.
  struct Case {
    const char* name;
    uint32_t type;
    std::string data;
  } cases[] = {
      {"", kRegSz, "the default\0"s},
      {"Text", kRegSz, "quote\" back\\slash [x] \n\t\xc3\xa9\x01 end\0"s},
      {"Expand", kRegExpandSz, "%TEMP%\\vellum\0"s},
      {"Multi", kRegMultiSz, "one\0two\0\0"s},
      {"Dword", kRegDword, "\x2a\x00\x00\x80"s},
      {"Binary", kRegBinary, "\x00\x01\xff\n\\\""s},
      {"Long binary", kRegBinary, std::string(300, '\xa5')},
      {"None", kRegNone, ""},
      {"Qword", 11, "\x01\x02\x03\x04\x05\x06\x07\x08"s},
      {"Text without a terminator", kRegSz, "ab"},
      {"Short dword", kRegDword, "\x01\x02"s},
      {"Name with \"quotes\" and \\", kRegSz, "x\0"s},
  };
  {
    // The inner block destroys this registry before the next one is built, so whatever the second
    // one knows can have come only from the folder.
    PosixRegistry registry(folder());
    uint32_t disposition = 0;
    const RegKey key =
        MustCreate(registry, kLocalMachine, "Software\\Vellum\\Test", &disposition);
    EXPECT_EQ(disposition, kCreatedNewKey);
    for (const Case& c : cases) {
      EXPECT_EQ(registry.SetValue(key, c.name, c.type, c.data.data(),
                                  static_cast<uint32_t>(c.data.size())),
                kOk)
          << c.name;
    }
    EXPECT_EQ(registry.CloseKey(key), kOk);
    EXPECT_EQ(registry.CloseKey(MustCreate(registry, kCurrentUser, "Software\\User")),
              kOk);
    // Whether the store could be written is asked separately; the results of the calls above are
    // not relied on for it.
    EXPECT_EQ(registry.LastPersistError(), kOk);
  }

  PosixRegistry reloaded(folder());
  RegKey key = 0;
  ASSERT_EQ(reloaded.OpenKey(kLocalMachine, "Software\\Vellum\\Test", kKeyRead, &key),
            kOk);
  // Starting subkeys at 9 makes the expected 0 meaningful: it has to be written by QueryKeyInfo.
  uint32_t subkeys = 9, values = 0;
  ASSERT_EQ(reloaded.QueryKeyInfo(key, &subkeys, &values), kOk);
  EXPECT_EQ(subkeys, 0u);
  // The default value, whose name is empty, counts like the others, so the total is the 12 rows of
  // the table.
  EXPECT_EQ(values, std::size(cases));
  uint32_t index = 0;
  for (const Case& c : cases) {
    const auto read = Read(reloaded, key, c.name);
    // The extra parentheses keep the comma of the template arguments from splitting the macro's
    // arguments. Variants compare by alternative first, so an Error can never equal a Value.
    EXPECT_EQ(read, (std::variant<Error, Value>(Value{c.type, c.data}))) << c.name;
    std::string name;
    EXPECT_EQ(reloaded.EnumValueName(key, index++, &name), kOk) << c.name;
    EXPECT_EQ(name, c.name) << "values keep their order";
  }
  RegKey user = 0;
  EXPECT_EQ(reloaded.OpenKey(kCurrentUser, "Software\\User", kKeyRead, &user), kOk)
      << "each root has its own file";
  EXPECT_NE(reloaded.RootFile(kCurrentUser), reloaded.RootFile(kLocalMachine));
}

TEST_F(PosixRegistryTest, DeletionsSurviveAReload) {
  {
    PosixRegistry registry(folder());
    const RegKey key = MustCreate(registry, kLocalMachine, "Software\\Vellum");
    EXPECT_EQ(SetText(registry, key, "Kept", "k"), kOk);
    EXPECT_EQ(SetText(registry, key, "Dropped", "d"), kOk);
    registry.CloseKey(MustCreate(registry, key, "Child"));
    EXPECT_EQ(registry.DeleteValue(key, "Dropped"), kOk);
    EXPECT_EQ(registry.DeleteKey(key, "Child"), kOk);
    registry.CloseKey(key);
  }
  PosixRegistry reloaded(folder());
  RegKey key = 0;
  ASSERT_EQ(reloaded.OpenKey(kLocalMachine, "Software\\Vellum", kKeyRead, &key), kOk);
  // The explicit length keeps the terminator: std::string("k\0") without it would stop at the zero
  // byte and hold 1 byte instead of 2.
  EXPECT_EQ(Read(reloaded, key, "Kept"),
            (std::variant<Error, Value>(Value{kRegSz, std::string("k\0", 2)})));
  // A missing value and a missing key report the same error, kFileNotFound.
  EXPECT_EQ(Read(reloaded, key, "Dropped"), (std::variant<Error, Value>(kFileNotFound)));
  RegKey child = 0;
  EXPECT_EQ(reloaded.OpenKey(key, "Child", kKeyRead, &child), kFileNotFound);
}

TEST_F(PosixRegistryTest, RootFilesAreRegistryTextReplacedWithoutLeftovers) {
  // Three levels that do not exist yet, so the first change also has to make the parent folders.
  const std::string store = folder() + "/state/vellum/registry";
  PosixRegistry registry(store);
  EXPECT_EQ(registry.Folder(), store);
  EXPECT_FALSE(std::filesystem::exists(store)) << "nothing is made before a change";

  const RegKey key = MustCreate(registry, kLocalMachine, "Software\\Vellum");
  // Ten changes in a row rewrite an existing root file again and again, which gives leftovers of
  // the replacement a chance to pile up.
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(SetText(registry, key, "Value" + std::to_string(i), "x"), kOk);
  }
  registry.CloseKey(key);
  EXPECT_EQ(registry.LastPersistError(), kOk);

  const std::string root_file = registry.RootFile(kLocalMachine);
  // rfind with position 0 can match only at the start, so this is a prefix test: the root file
  // lies directly under the store path given.
  EXPECT_EQ(root_file.rfind(store + "/", 0), 0u) << root_file;
  // The registry is still alive here, so the changes must reach the file without waiting for its
  // destructor.
  const std::optional<std::string> text = Get(root_file);
  ASSERT_TRUE(text.has_value()) << root_file;
  EXPECT_EQ(text->rfind("WINE REGISTRY Version 2", 0), 0u) << *text;
  // The four backslashes are two in the file: the text form escapes the separator between key
  // names, so the key Software\Vellum is written with a doubled backslash.
  EXPECT_NE(text->find("[Software\\\\Vellum]"), std::string::npos) << *text;
  EXPECT_NE(text->find("\"Value9\"=\"x\""), std::string::npos) << *text;

  const std::vector<std::string> names = Names(store);
  EXPECT_EQ(names.size(), 1u) << "only the changed root has a file";
  for (const std::string& name : names) {
    EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
  }
}

// A symbolic link planted at a root file's temporary name, leading to a
// file outside the store, is deleted, never written through: the file it
// leads to keeps its bytes and the root file is a regular file.
TEST_F(PosixRegistryTest, ALinkAtTheTemporaryNameIsNeverWrittenThrough) {
  const std::string store = folder() + "/store";
  const std::string victim = folder() + "/victim";
  // The store is made by hand because the link must be in place before the registry makes its
  // first change.
  std::filesystem::create_directories(store);
  Put(victim, "the victim's bytes");
  PosixRegistry registry(store);
  const std::string root_file = registry.RootFile(kLocalMachine);
  std::filesystem::create_symlink(victim, root_file + ".tmp");

  const RegKey key = MustCreate(registry, kLocalMachine, "Software\\Vellum");
  EXPECT_EQ(SetText(registry, key, "Value", "new"), kOk);
  registry.CloseKey(key);

  EXPECT_EQ(registry.LastPersistError(), kOk);
  EXPECT_EQ(Get(victim), "the victim's bytes");
  // symlink_status looks at the entry itself. status would follow a link to the victim and report
  // a regular file, hiding the case this line is there to catch.
  EXPECT_EQ(std::filesystem::symlink_status(root_file).type(),
            std::filesystem::file_type::regular);
  // A missing root file becomes "", in which nothing is found, so the check fails with a message
  // instead of throwing.
  EXPECT_NE(Get(root_file).value_or("").find("\"Value\"=\"new\""), std::string::npos);
  EXPECT_EQ(Names(store), std::vector<std::string>{"HKEY_LOCAL_MACHINE.reg"})
      << "no temporary and no link left";
}

// A damaged root file: reading it reads what can be read and moves
// nothing; the parts not read are named; a change keeps the damaged file
// under a name of its own, and a second damaged copy never replaces the
// first.
TEST_F(PosixRegistryTest, ADamagedRootFileIsReadAsFarAsItCanAndKeptWhenReplaced) {
  struct Case {
    const char* label;
    std::string text;
    std::vector<std::string> keys_read;  // keys of HKLM that must open
    std::vector<std::string> unread;     // "" for the file, else ":LINE"
  };
  const std::string head = "WINE REGISTRY Version 2\n\n";
  // In the binary row the literal is split after \x7f because the E of ELF is a hex digit and
  // would be taken into the escape; the length 10 keeps the zero byte inside. In the row with a
  // bad header, the value under it is reported as well, since it has no key to go to, while the
  // blank line after it is not.
  const Case cases[] = {
      {"not a registry", "not a registry at all\n", {}, {""}},
      {"binary", std::string("\x7f" "ELF\x02\x01\x01\x00\xff\xfe", 10), {}, {""}},
      {"a bad value line", head + "[Software] 1\n\"Name\"=bogus:1\n\"Good\"=\"g\"\n",
       {"Software"}, {":4"}},
      {"a bad header and its values",
       head + "[Software\\\\Broken 1\n\"In\"=\"x\"\n\n[Software\\\\Good] 1\n\"V\"=\"v\"\n",
       {"Software\\Good"}, {":3", ":4"}},
      {"a name too long", head + "[" + std::string(256, 'k') + "] 1\n[Short] 1\n", {"Short"},
       {":3"}},
      {"brackets escaped as Wine writes them", head + "[Vc\\[Odd\\] key] 1\n\"V\"=\"v\"\n",
       {"Vc[Odd] key"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case has its own folder, so the numbering of the damaged copies starts again at 1.
    TempFolder temp;
    ASSERT_FALSE(temp.path().empty());
    std::string machine_file;
    {
      // This registry writes a good file for the other root and tells where the HKLM file belongs.
      // It is gone before the damaged text is put there, so that text is first met by the registry
      // built next.
      PosixRegistry registry(temp.path());
      registry.CloseKey(MustCreate(registry, kCurrentUser, "Software\\User"));
      machine_file = registry.RootFile(kLocalMachine);
    }
    Put(machine_file, c.text);

    std::vector<std::string> expected_unread;
    // An empty part adds nothing to the path, so the file's bare name stands for the whole file
    // being unread; ":4" gives the path followed by the line.
    for (const std::string& part : c.unread) expected_unread.push_back(machine_file + part);
    const auto before = Names(temp.path());
    PosixRegistry reloaded(temp.path());
    EXPECT_EQ(Names(temp.path()), before) << "reading moves nothing";
    EXPECT_EQ(Get(machine_file), c.text);
    for (const std::string& path : c.keys_read) {
      RegKey key = 0;
      EXPECT_EQ(reloaded.OpenKey(kLocalMachine, path, kKeyRead, &key), kOk) << path;
      reloaded.CloseKey(key);
    }
    std::vector<std::string> unread;
    EXPECT_EQ(reloaded.UnreadParts(&unread), expected_unread.size());
    EXPECT_EQ(unread, expected_unread);
    RegKey user = 0;
    EXPECT_EQ(reloaded.OpenKey(kCurrentUser, "Software\\User", kKeyRead, &user), kOk)
        << "the other roots still load";
    reloaded.CloseKey(user);

    // A change keeps a file not read whole as .damaged-1; a second
    // damaged copy goes to .damaged-2.
    reloaded.CloseKey(MustCreate(reloaded, kLocalMachine, "Software\\Fresh"));
    EXPECT_EQ(reloaded.LastPersistError(), kOk);
    // A file that was read whole loses nothing when it is rewritten, so no copy is kept and the
    // rest of the case does not apply.
    if (c.unread.empty()) {
      EXPECT_FALSE(Get(machine_file + ".damaged-1").has_value());
      continue;
    }
    EXPECT_EQ(Get(machine_file + ".damaged-1"), c.text) << "kept byte for byte";
    EXPECT_EQ(reloaded.UnreadParts(&unread), 0u) << "the new file is whole";
    // The added line makes this text differ from the first, so the checks below can tell which
    // copy went under which number.
    Put(machine_file, c.text + "\nsecond copy\n");
    PosixRegistry third(temp.path());
    third.CloseKey(MustCreate(third, kLocalMachine, "Software\\Again"));
    EXPECT_EQ(Get(machine_file + ".damaged-1"), c.text);
    EXPECT_EQ(Get(machine_file + ".damaged-2"), c.text + "\nsecond copy\n");
  }
}

// Restores the working folder when the test ends.
class WorkingFolder {
 public:
  // saved_ is filled in the initializer list, before the body changes the folder; the destructor
  // depends on that order.
  explicit WorkingFolder(const std::string& folder)
      : saved_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~WorkingFolder() { std::filesystem::current_path(saved_); }

 private:
  std::filesystem::path saved_;
};

// Two engine processes on one store, both loaded before either changes it:
// each change re-reads the root under the store's lock, so the second does
// not write back its older copy over the first one's change.
TEST_F(PosixRegistryTest, TwoProcessesOnOneStoreKeepEachOthersChanges) {
  // BeginChange and EndChange go in pairs: when BeginChange refuses, neither the change nor
  // EndChange runs. The change runs first, since its result is the argument of EndChange, whose
  // own result is what the caller sees.
  const auto change = [](PosixRegistry& registry, const std::function<Error()>& what) {
    if (Error refused = registry.BeginChange()) return refused;
    return registry.EndChange(what());
  };
  PosixRegistry first(folder());
  ASSERT_EQ(change(first, [&] {
              RegKey key = MustCreate(first, kCurrentUser, "Software\\Gone");
              first.CloseKey(key);
              key = MustCreate(first, kCurrentUser, "Software\\Kept");
              first.CloseKey(key);
              return first.LastPersistError();
            }),
            kOk);
  // The pipe fixes the order of the two changes: the second process waits in read until the first
  // has finished its deletion, so it is certain to start its change with an outdated copy that
  // still has Gone.
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  // The second process starts with the same loaded registry.
  const pid_t second = fork();
  ASSERT_GE(second, 0);
  if (second == 0) {
    char byte = 0;
    // Status 100 marks a failed wait, apart from the registry error codes that the normal path
    // exits with.
    if (::read(go[0], &byte, 1) != 1) _exit(100);
    RegKey key = 0;
    const Error error = change(first, [&] {
      // The key is opened inside the change, after BeginChange has read the root again, so the
      // handle belongs to the fresh content.
      Error opened = first.OpenKey(kCurrentUser, "Software\\Kept", kKeyAllAccess, &key);
      if (opened != kOk) return opened;
      opened = SetText(first, key, "Added", "by the second");
      first.CloseKey(key);
      return opened;
    });
    // _exit leaves without running destructors or the test library's own ending. A normal return
    // would remove the temporary folder while the first process is still using it.
    _exit(static_cast<int>(error));
  }
  EXPECT_EQ(change(first, [&] { return first.DeleteKey(kCurrentUser, "Software\\Gone"); }), kOk);
  // Sent only after the deletion above has returned; moving it earlier would let the two changes
  // run in either order.
  ASSERT_EQ(::write(go[1], "x", 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(second, &status, 0), second);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the second process's change";

  PosixRegistry reloaded(folder());
  RegKey key = 0;
  // Had the second process saved the copy it was forked with, Gone would have been written back
  // and would open here.
  EXPECT_EQ(reloaded.OpenKey(kCurrentUser, "Software\\Gone", kKeyRead, &key), kFileNotFound)
      << "the key the first process deleted is back";
  ASSERT_EQ(reloaded.OpenKey(kCurrentUser, "Software\\Kept", kKeyRead, &key), kOk);
  EXPECT_EQ(Read(reloaded, key, "Added"),
            (std::variant<Error, Value>(Value{kRegSz, std::string("by the second\0", 14)})));
  reloaded.CloseKey(key);
  // And the first sees the second's change once it reads the store again.
  first.Refresh();
  ASSERT_EQ(first.OpenKey(kCurrentUser, "Software\\Kept", kKeyRead, &key), kOk);
  EXPECT_EQ(Read(first, key, "Added"),
            (std::variant<Error, Value>(Value{kRegSz, std::string("by the second\0", 14)})));
  first.CloseKey(key);
}

TEST_F(PosixRegistryTest, WithAnEmptyFolderNameNothingIsWritten) {
  // A store file written under a relative name would land in this folder, where it can be seen.
  // The object is destroyed at the end of the body, before the fixture removes the folder, so the
  // process does not stay in a deleted one.
  WorkingFolder here(folder());
  PosixRegistry registry("");
  EXPECT_EQ(registry.Folder(), "");
  const RegKey key = MustCreate(registry, kLocalMachine, "Software\\Vellum");
  EXPECT_EQ(SetText(registry, key, "Name", "value"), kOk);
  EXPECT_EQ(Read(registry, key, "Name"),
            (std::variant<Error, Value>(Value{kRegSz, std::string("value\0", 6)})))
      << "the registry works in memory";
  EXPECT_EQ(registry.DeleteValue(key, "Name"), kOk);
  registry.CloseKey(key);
  EXPECT_EQ(registry.LastPersistError(), kOk);
  EXPECT_TRUE(Names(folder()).empty()) << "nothing in the working folder";
  // An empty folder name joined with a slash and the file name gives a path at the root of the
  // file system, so a mistaken write could also end up there.
  EXPECT_FALSE(std::filesystem::exists("/HKEY_LOCAL_MACHINE.reg"));
  EXPECT_FALSE(std::filesystem::exists("/HKEY_LOCAL_MACHINE.reg.tmp"));
}

TEST_F(PosixRegistryTest, NamesCompareWithoutRegardToCaseAcrossAReload) {
  {
    PosixRegistry registry(folder());
    const RegKey key = MustCreate(registry, kLocalMachine, "Software\\MixedCase\\Inner");
    EXPECT_EQ(SetText(registry, key, "ValueName", "first"), kOk);
    registry.CloseKey(key);
  }
  {
    PosixRegistry reloaded(folder());
    RegKey key = 0;
    ASSERT_EQ(reloaded.OpenKey(kLocalMachine, "SOFTWARE\\mixedcase\\INNER",
                               kKeyAllAccess, &key),
              kOk);
    EXPECT_EQ(Read(reloaded, key, "valuename"),
              (std::variant<Error, Value>(Value{kRegSz, std::string("first\0", 6)})));
    // Sets the same value under another spelling. It must replace the data and keep the stored
    // name, which the third registry checks after one more reload.
    EXPECT_EQ(SetText(reloaded, key, "VALUENAME", "second"), kOk);
    reloaded.CloseKey(key);
    uint32_t disposition = 0;
    reloaded.CloseKey(
        MustCreate(reloaded, kLocalMachine, "software\\MIXEDCASE", &disposition));
    EXPECT_EQ(disposition, kOpenedExistingKey);
  }
  PosixRegistry third(folder());
  RegKey software = 0;
  ASSERT_EQ(third.OpenKey(kLocalMachine, "software", kKeyRead, &software), kOk);
  std::string name;
  EXPECT_EQ(third.EnumKeyName(software, 0, &name), kOk);
  EXPECT_EQ(name, "MixedCase") << "a key keeps the case it was created with";
  // The end of the list at index 1 shows that creating MIXEDCASE opened the existing key and did
  // not add a second one beside it.
  EXPECT_EQ(third.EnumKeyName(software, 1, &name), kNoMoreItems);
  RegKey key = 0;
  ASSERT_EQ(third.OpenKey(software, "mixedCASE\\inner", kKeyRead, &key), kOk);
  uint32_t subkeys = 0, values = 0;
  ASSERT_EQ(third.QueryKeyInfo(key, &subkeys, &values), kOk);
  EXPECT_EQ(values, 1u) << "setting VALUENAME replaced ValueName";
  EXPECT_EQ(third.EnumValueName(key, 0, &name), kOk);
  EXPECT_EQ(name, "ValueName") << "a value keeps the case it was created with";
  EXPECT_EQ(Read(third, key, "VALUEname"),
            (std::variant<Error, Value>(Value{kRegSz, std::string("second\0", 7)})));
}

// Sets or unsets environment variables, restoring them when the test ends.
class ScopedEnvironment {
 public:
  ScopedEnvironment() {
    for (const char* name : kNames) {
      const char* value = std::getenv(name);
      // The text is copied because the pointer from getenv may no longer be valid after setenv.
      // nullopt records a variable that was unset, which is not the same as one set to "".
      saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
    }
  }
  ~ScopedEnvironment() {
    // saved_ was filled in the order of kNames, so the same index names the variable and its old
    // value.
    for (size_t i = 0; i < std::size(kNames); ++i) Set(kNames[i], saved_[i]);
  }
  // nullopt removes the variable, while an empty string sets it to empty; the folder test needs
  // both states.
  static void Set(const char* name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }

 private:
  static constexpr const char* kNames[] = {"VELLUM_REGISTRY", "XDG_STATE_HOME", "HOME"};
  std::vector<std::optional<std::string>> saved_;
};

TEST(PosixRegistryFolderTest, TheFolderComesFromTheEnvironment) {
  ScopedEnvironment restore;
  // The rows give the order of choice: VELLUM_REGISTRY is taken as it stands, XDG_STATE_HOME gets
  // /vellum/registry added, and HOME gets /.local/state/vellum/registry. An empty VELLUM_REGISTRY
  // or XDG_STATE_HOME counts as unset. With none of the three the result is "", the name that
  // means no store.
  struct Case {
    std::optional<std::string> vellum_registry, xdg_state_home, home;
    std::string expected;
  } cases[] = {
      {"/r", "/x", "/h", "/r"},
      {"", "/x", "/h", "/x/vellum/registry"},
      {std::nullopt, "/x", "/h", "/x/vellum/registry"},
      {std::nullopt, "", "/h", "/h/.local/state/vellum/registry"},
      {std::nullopt, std::nullopt, "/h", "/h/.local/state/vellum/registry"},
      {std::nullopt, std::nullopt, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    // Each row sets or unsets all three variables, so neither the row before nor the environment
    // the tests were started in can affect the result.
    ScopedEnvironment::Set("VELLUM_REGISTRY", c.vellum_registry);
    ScopedEnvironment::Set("XDG_STATE_HOME", c.xdg_state_home);
    ScopedEnvironment::Set("HOME", c.home);
    EXPECT_EQ(PosixRegistry::FolderFromEnvironment(), c.expected)
        << "VELLUM_REGISTRY=" << c.vellum_registry.value_or("(unset)")
        << " XDG_STATE_HOME=" << c.xdg_state_home.value_or("(unset)")
        << " HOME=" << c.home.value_or("(unset)");
  }
}

}  // namespace
}  // namespace vellum::platform::posix
