// RegistryTree: handles, paths, names, rights, deletion, enumeration, value
// sizes, the value bound, the change listener and subtree save/restore.
#include "platform/registry/registry_tree.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace vellum::platform {
namespace {

// Exercises the registry tree only through its public calls, comparing error codes, output
// parameters and saved text. Each test builds its own RegistryTree, and table tests often build
// one per case, so no content or handles leak from one check to another. MustCreate and SetText
// prepare content, while Read, SubkeyNames and ValueNames turn it back into strings and vectors
// for comparison. The tests on rights and on deleted keys share the Op enum: RunOp makes one call
// on a prepared key and hands back its error.
constexpr uint32_t kGenericRead = 0x80000000u;
constexpr uint32_t kGenericWrite = 0x40000000u;
constexpr uint32_t kMaximumAllowed = 0x02000000u;
constexpr uint32_t kWow64Key64 = 0x0100u;

// Saved registry text carries a time for each key section, so tests that compare or search such
// text need a clock that stands still. The value reappears in the expected text as "[]
// 1703160000".
RegistryTreeOptions FixedClock() {
  RegistryTreeOptions options;
  options.clock = [] { return int64_t{1703160000}; };
  return options;
}

// Uses EXPECT because ASSERT macros cannot be used in a function that returns a value; on failure
// the test goes on with whatever is in `key`. It also succeeds for an existing key, giving another
// handle to it. Callers that drop the handle leave it open for the life of the tree.
RegKey MustCreate(RegistryTree& tree, RegKey parent, const std::string& path,
                  uint32_t access = kKeyAllAccess) {
  RegKey key = 0;
  EXPECT_EQ(kOk, tree.CreateKey(parent, path, access, &key, nullptr)) << path;
  return key;
}

// Stores the terminating zero as part of the data, so "hello" takes 6 bytes. This is why the
// expected strings are built with an explicit length, such as std::string("here", 5).
Error SetText(RegistryTree& tree, RegKey key, const std::string& name,
              const std::string& text) {
  return tree.SetValue(key, name, kRegSz, text.c_str(),
                       static_cast<uint32_t>(text.size() + 1));
}

// The data of a value, or "<error N>".
std::string Read(RegistryTree& tree, RegKey key, const std::string& name) {
  // The first query passes no buffer and only learns the size; the second fills a string of that
  // size. The result keeps zeros inside and at the end of the data. A missing value comes back as
  // "<error 2>", which lets one string comparison cover both success and failure.
  uint32_t size = 0;
  Error error = tree.QueryValue(key, name, nullptr, nullptr, &size);
  if (error != kOk) return "<error " + std::to_string(error) + ">";
  std::string data(size, '\0');
  error = tree.QueryValue(key, name, nullptr, data.data(), &size);
  if (error != kOk) return "<error " + std::to_string(error) + ">";
  return data;
}

// Stops at the first error of any kind, so a handle without the right to enumerate yields an empty
// list, the same as a key without subkeys. The tree must not change during the loop, because an
// index is a position in the current order.
std::vector<std::string> SubkeyNames(RegistryTree& tree, RegKey key) {
  std::vector<std::string> names;
  std::string name;
  for (uint32_t i = 0; tree.EnumKeyName(key, i, &name) == kOk; ++i) {
    names.push_back(name);
  }
  return names;
}

std::vector<std::string> ValueNames(RegistryTree& tree, RegKey key) {
  std::vector<std::string> names;
  std::string name;
  for (uint32_t i = 0; tree.EnumValueName(key, i, &name) == kOk; ++i) {
    names.push_back(name);
  }
  return names;
}

TEST(RegistryTreeTest, PredefinedRootsAreAlwaysValid) {
  RegistryTree tree;
  // Covers the seven root handles, 0x80000000 to 0x80000006. The counts start at 99 so that a call
  // which left `subkeys` unwritten would not pass for an empty root.
  for (RegKey root = 0x80000000u; root <= 0x80000006u; ++root) {
    uint32_t subkeys = 99, values = 99;
    EXPECT_EQ(kOk, tree.QueryKeyInfo(root, &subkeys, &values)) << root;
    EXPECT_EQ(0u, subkeys) << root;
    EXPECT_EQ(kOk, tree.CloseKey(root)) << root;
    RegKey key = 0;
    EXPECT_EQ(kOk, tree.CreateKey(root, "After", kKeyAllAccess, &key, nullptr))
        << "a closed root stays usable: " << root;
    EXPECT_FALSE(RegistryTree::IsPredefinedRoot(key)) << root;
  }
  // Zero, the number just past the last root, the number just below the first root, and a number
  // this tree has not handed out. All must be refused as handles, also with the empty path, which
  // needs no lookup of a name.
  for (RegKey bad :
       {RegKey{0}, RegKey{0x80000007u}, RegKey{0x7fffffffu}, RegKey{0x7ffffff0u}}) {
    EXPECT_EQ(kInvalidHandle, tree.QueryKeyInfo(bad, nullptr, nullptr)) << bad;
    EXPECT_EQ(kInvalidHandle, tree.CloseKey(bad)) << bad;
    RegKey key = 0;
    EXPECT_EQ(kInvalidHandle, tree.OpenKey(bad, "", kKeyRead, &key)) << bad;
  }
}

TEST(RegistryTreeTest, HandlesAreDistinctAndDieWhenClosed) {
  RegistryTree tree;
  MustCreate(tree, kLocalMachine, "Software");
  std::vector<RegKey> handles;
  // Five opens of one key must give five different handles, so closing one cannot affect the
  // others.
  for (int i = 0; i < 5; ++i) {
    RegKey key = 0;
    ASSERT_EQ(kOk, tree.OpenKey(kLocalMachine, "Software", kKeyRead, &key));
    EXPECT_NE(0u, key) << i;
    EXPECT_FALSE(RegistryTree::IsPredefinedRoot(key)) << i;
    for (RegKey other : handles) EXPECT_NE(other, key) << i;
    handles.push_back(key);
  }
  ASSERT_EQ(kOk, tree.CloseKey(handles[2]));
  EXPECT_EQ(kInvalidHandle, tree.QueryKeyInfo(handles[2], nullptr, nullptr));
  // A second close fails like any other use: the number is dead after the first close.
  EXPECT_EQ(kInvalidHandle, tree.CloseKey(handles[2]));
  EXPECT_EQ(kOk, tree.QueryKeyInfo(handles[3], nullptr, nullptr))
      << "other handles to the same key stay open";
}

TEST(RegistryTreeTest, CreateKeyReportsDispositionAndMakesIntermediates) {
  RegistryTree tree;
  RegKey key = 0;
  uint32_t disposition = 0;
  // The disposition describes the last key of the path. Here A and A\B are created on the way, and
  // the result is still a single kCreatedNewKey for C.
  ASSERT_EQ(kOk,
            tree.CreateKey(kCurrentUser, "A\\B\\C", kKeyAllAccess, &key, &disposition));
  EXPECT_EQ(kCreatedNewKey, disposition);
  ASSERT_EQ(kOk,
            tree.CreateKey(kCurrentUser, "a\\b\\c", kKeyAllAccess, &key, &disposition));
  EXPECT_EQ(kOpenedExistingKey, disposition);
  ASSERT_EQ(kOk, tree.CreateKey(kCurrentUser, "A\\B", kKeyAllAccess, &key, &disposition));
  EXPECT_EQ(kOpenedExistingKey, disposition) << "intermediate keys exist";
  // `key` now refers to A\B after the third call, so its only subkey is C.
  EXPECT_EQ(std::vector<std::string>{"C"}, SubkeyNames(tree, key));
  // The two calls report a null handle pointer with different codes: kBadKey from CreateKey,
  // kInvalidParameter from OpenKey.
  EXPECT_EQ(kBadKey, tree.CreateKey(kCurrentUser, "X", kKeyAllAccess, nullptr, nullptr));
  EXPECT_EQ(kInvalidParameter, tree.OpenKey(kCurrentUser, "A", kKeyRead, nullptr));
}

TEST(RegistryTreeTest, PathForms) {
  // Trailing and doubled separators are ignored, a leading one is refused. "Soft" shows that a
  // prefix of a name does not match. A single name may have 255 bytes; with 256 even OpenKey
  // answers kInvalidParameter instead of kFileNotFound, so the length is judged apart from whether
  // the key exists.
  struct Case {
    std::string path;
    Error open;    // OpenKey below HKLM holding Software\Vendor
    Error create;  // CreateKey, the same
  } const cases[] = {
      {"Software\\Vendor", kOk, kOk},
      {"SOFTWARE\\vendor", kOk, kOk},
      {"Software\\Vendor\\", kOk, kOk},
      {"Software\\\\Vendor", kOk, kOk},
      {"", kOk, kOk},
      {"\\Software", kRegBadPathname, kRegBadPathname},
      {"Software\\Missing", kFileNotFound, kOk},
      {"Soft", kFileNotFound, kOk},
      {std::string(255, 'k'), kFileNotFound, kOk},
      {std::string(256, 'k'), kInvalidParameter, kInvalidParameter},
  };
  for (const Case& c : cases) {
    // A new tree for each case, since the create step adds keys that later cases expect to be
    // missing. Within a case the open must come first for the same reason: after the create,
    // "Software\Missing" would be found.
    RegistryTree tree;
    MustCreate(tree, kLocalMachine, "Software\\Vendor");
    RegKey key = 0;
    EXPECT_EQ(c.open, tree.OpenKey(kLocalMachine, c.path, kKeyRead, &key))
        << "open \"" << c.path << "\"";
    EXPECT_EQ(c.create,
              tree.CreateKey(kLocalMachine, c.path, kKeyAllAccess, &key, nullptr))
        << "create \"" << c.path << "\"";
  }
}

TEST(RegistryTreeTest, EmptyPathOpensTheKeyItself) {
  RegistryTree tree;
  RegKey vendor = MustCreate(tree, kLocalMachine, "Software\\Vendor");
  ASSERT_EQ(kOk, SetText(tree, vendor, "v", "here"));
  RegKey again = 0;
  ASSERT_EQ(kOk, tree.OpenKey(vendor, "", kKeyRead, &again));
  EXPECT_NE(vendor, again) << "a new handle";
  EXPECT_EQ(std::string("here", 5), Read(tree, again, "v"));
  ASSERT_EQ(kOk, tree.CloseKey(vendor));
  EXPECT_EQ(std::string("here", 5), Read(tree, again, "v"))
      << "the new handle outlives the first";
}

TEST(RegistryTreeTest, KeysNestAtMost512Levels) {
  RegistryTree tree;
  std::string path = "k";
  // Adds 511 levels to the first "k", which gives exactly 512. The root itself is not counted.
  for (int i = 1; i < 512; ++i) path += "\\k";
  RegKey deepest = MustCreate(tree, kUsers, path);
  RegKey key = 0;
  // The depth is measured from the root, not along the given path: a single name below the deepest
  // key fails just as the full path of 513 names does.
  EXPECT_EQ(kInvalidParameter,
            tree.CreateKey(deepest, "one-more", kKeyAllAccess, &key, nullptr));
  EXPECT_EQ(kInvalidParameter,
            tree.CreateKey(kUsers, path + "\\k", kKeyAllAccess, &key, nullptr));
}

TEST(RegistryTreeTest, NamesIgnoreAsciiCaseAndKeepTheirCase) {
  RegistryTree tree;
  RegKey mixed = MustCreate(tree, kLocalMachine, "Software\\MixedCase");
  uint32_t disposition = 0;
  RegKey key = 0;
  ASSERT_EQ(kOk, tree.CreateKey(kLocalMachine, "SOFTWARE\\mixedcase", kKeyAllAccess, &key,
                                &disposition));
  EXPECT_EQ(kOpenedExistingKey, disposition);
  // Only one key is listed, under the spelling of its first creation. The upper-case path found it
  // and did not rename it.
  EXPECT_EQ(std::vector<std::string>{"Software"}, SubkeyNames(tree, kLocalMachine));
  RegKey software = 0;
  ASSERT_EQ(kOk, tree.OpenKey(kLocalMachine, "software", kKeyRead, &software));
  EXPECT_EQ(std::vector<std::string>{"MixedCase"}, SubkeyNames(tree, software));

  ASSERT_EQ(kOk, SetText(tree, mixed, "Name", "one"));
  // Written through the second handle under another spelling and read back below through the first
  // handle, so both handles share one key and one value.
  ASSERT_EQ(kOk, SetText(tree, key, "NAME", "two"));
  EXPECT_EQ(std::vector<std::string>{"Name"}, ValueNames(tree, mixed))
      << "the value keeps the case it was created with";
  EXPECT_EQ(std::string("two", 4), Read(tree, mixed, "nAmE"));
  // These two bytes are the upper and lower case of one letter in Latin-1. They must remain two
  // values, which together with "Name" makes three; folding by locale would merge them.
  ASSERT_EQ(kOk, SetText(tree, mixed, "\xc4", "upper"));
  ASSERT_EQ(kOk, SetText(tree, mixed, "\xe4", "lower"));
  EXPECT_EQ(3u, ValueNames(tree, mixed).size()) << "bytes beyond ASCII compare exactly";
  EXPECT_EQ(kOk, tree.DeleteValue(mixed, "name"));
  EXPECT_EQ("<error 2>", Read(tree, mixed, "Name"));
}

// The calls that RunOp can make. Creating a new and an existing subkey are separate entries
// because they need different rights: a handle with kKeyRead may open "sub" through CreateKey but
// may not add "new".
enum class Op {
  kSetValue,
  kQueryValue,
  kDeleteValue,
  kQueryKeyInfo,
  kEnumValue,
  kEnumKey,
  kCreateNew,
  kCreateExisting,
  kOpenSubkey,
  kDeleteSubkey,
};

// Names the operation in failure messages. The switch has no default, so compilers can warn when
// an enumerator is added without a name here.
const char* OpName(Op op) {
  switch (op) {
    case Op::kSetValue:
      return "SetValue";
    case Op::kQueryValue:
      return "QueryValue";
    case Op::kDeleteValue:
      return "DeleteValue";
    case Op::kQueryKeyInfo:
      return "QueryKeyInfo";
    case Op::kEnumValue:
      return "EnumValueName";
    case Op::kEnumKey:
      return "EnumKeyName";
    case Op::kCreateNew:
      return "CreateKey(new)";
    case Op::kCreateExisting:
      return "CreateKey(existing)";
    case Op::kOpenSubkey:
      return "OpenKey";
    case Op::kDeleteSubkey:
      return "DeleteKey";
  }
  return "?";
}

// Runs one operation on `key`, which has the value "v" and the subkey "sub".
Error RunOp(RegistryTree& tree, RegKey key, Op op) {
  // Scratch outputs: only the returned error matters to the callers. `number` serves as a size in
  // one case and as both counts in another, so its value means nothing afterwards.
  uint32_t number = 0;
  std::string name;
  RegKey child = 0;
  switch (op) {
    case Op::kSetValue:
      return SetText(tree, key, "v", "x");
    case Op::kQueryValue:
      // With no data buffer this is a size query, so the zero in `number` does not lead to
      // kMoreData.
      return tree.QueryValue(key, "v", nullptr, nullptr, &number);
    case Op::kDeleteValue:
      return tree.DeleteValue(key, "v");
    case Op::kQueryKeyInfo:
      return tree.QueryKeyInfo(key, &number, &number);
    case Op::kEnumValue:
      return tree.EnumValueName(key, 0, &name);
    case Op::kEnumKey:
      return tree.EnumKeyName(key, 0, &name);
    case Op::kCreateNew:
      return tree.CreateKey(key, "new", kKeyAllAccess, &child, nullptr);
    case Op::kCreateExisting:
      return tree.CreateKey(key, "sub", kKeyAllAccess, &child, nullptr);
    case Op::kOpenSubkey:
      return tree.OpenKey(key, "sub", kKeyRead, &child);
    case Op::kDeleteSubkey:
      return tree.DeleteKey(key, "sub");
  }
  // No table expects this code, so an enumerator without a case above shows up as a failed test.
  return kCallNotImplemented;
}

TEST(RegistryTreeTest, OperationsCheckTheRightsOfTheHandle) {
  // Each row opens a key with `access` and expects `expected` from `op`. Opening and deleting a
  // subkey do not depend on the rights of the handle: the first works even with access 0, the
  // second with kKeyRead. Generic read and write act like the key rights for reading and writing,
  // kMaximumAllowed includes writing, and kWow64Key64 neither adds nor removes a right.
  struct Case {
    uint32_t access;
    Op op;
    Error expected;
  } const cases[] = {
      {kKeyRead, Op::kSetValue, kAccessDenied},
      {kKeyRead, Op::kDeleteValue, kAccessDenied},
      {kKeyRead, Op::kCreateNew, kAccessDenied},
      {kKeyRead, Op::kQueryValue, kOk},
      {kKeyRead, Op::kQueryKeyInfo, kOk},
      {kKeyRead, Op::kEnumValue, kOk},
      {kKeyRead, Op::kEnumKey, kOk},
      {kKeyRead, Op::kCreateExisting, kOk},
      {kKeyRead, Op::kOpenSubkey, kOk},
      {kKeyRead, Op::kDeleteSubkey, kOk},
      {kKeyWrite, Op::kSetValue, kOk},
      {kKeyWrite, Op::kDeleteValue, kOk},
      {kKeyWrite, Op::kCreateNew, kOk},
      {kKeyWrite, Op::kQueryValue, kAccessDenied},
      {kKeyWrite, Op::kQueryKeyInfo, kAccessDenied},
      {kKeyWrite, Op::kEnumValue, kAccessDenied},
      {kKeyWrite, Op::kEnumKey, kAccessDenied},
      {kKeyQueryValue, Op::kQueryValue, kOk},
      {kKeyQueryValue, Op::kEnumKey, kAccessDenied},
      {kKeyEnumerateSubKeys, Op::kEnumKey, kOk},
      {kKeyEnumerateSubKeys, Op::kEnumValue, kAccessDenied},
      {kKeyCreateSubKey, Op::kCreateNew, kOk},
      {kKeyCreateSubKey, Op::kSetValue, kAccessDenied},
      {0, Op::kQueryValue, kAccessDenied},
      {0, Op::kOpenSubkey, kOk},
      {kGenericRead, Op::kQueryValue, kOk},
      {kGenericRead, Op::kSetValue, kAccessDenied},
      {kGenericWrite, Op::kSetValue, kOk},
      {kGenericWrite, Op::kQueryValue, kAccessDenied},
      {kMaximumAllowed, Op::kSetValue, kOk},
      {kKeyRead | kWow64Key64, Op::kQueryValue, kOk},
      {kKeyRead | kWow64Key64, Op::kSetValue, kAccessDenied},
  };
  for (const Case& c : cases) {
    // Rebuilt for each row because operations such as kDeleteValue and kDeleteSubkey use up the
    // content that RunOp relies on. The content is made through `full`, so the handle under test
    // needs no rights for the setup.
    RegistryTree tree;
    RegKey full = MustCreate(tree, kLocalMachine, "T");
    ASSERT_EQ(kOk, SetText(tree, full, "v", "value"));
    MustCreate(tree, full, "sub");
    RegKey key = 0;
    // The open itself must succeed for every row, even with access 0; a missing right is reported
    // only by the later operation.
    ASSERT_EQ(kOk, tree.OpenKey(kLocalMachine, "T", c.access, &key));
    EXPECT_EQ(c.expected, RunOp(tree, key, c.op))
        << OpName(c.op) << " with access 0x" << std::hex << c.access;
  }
}

TEST(RegistryTreeTest, DeleteKey) {
  RegistryTree tree;
  RegKey a = MustCreate(tree, kLocalMachine, "A\\Child");
  EXPECT_EQ(kAccessDenied, tree.DeleteKey(kLocalMachine, "A")) << "a key with subkeys";
  // Until here `a` referred to A\Child. It now refers to A, so that the count of subkeys can be
  // read after the child is deleted.
  EXPECT_EQ(kOk, tree.OpenKey(kLocalMachine, "A", kKeyRead, &a));
  EXPECT_EQ(kAccessDenied, tree.DeleteKey(kLocalMachine, "")) << "a root";
  // The empty path on a root gives a handle to the root itself. Deletion must be refused by which
  // key it is, not by the handle number.
  RegKey root_handle = MustCreate(tree, kLocalMachine, "");
  EXPECT_EQ(kAccessDenied, tree.DeleteKey(root_handle, "")) << "a root through a handle";
  EXPECT_EQ(kFileNotFound, tree.DeleteKey(kLocalMachine, "A\\Missing"));
  EXPECT_EQ(kRegBadPathname, tree.DeleteKey(kLocalMachine, "\\A"));
  EXPECT_EQ(kOk, tree.DeleteKey(kLocalMachine, "a\\CHILD"));
  uint32_t subkeys = 9;
  ASSERT_EQ(kOk, tree.QueryKeyInfo(a, &subkeys, nullptr));
  EXPECT_EQ(0u, subkeys);
  RegKey self = 0;
  ASSERT_EQ(kOk, tree.OpenKey(kLocalMachine, "A", kKeyRead, &self));
  // The empty path names the key of the handle. This succeeds now because A has lost its only
  // child, and the other open handle `a` does not prevent it.
  EXPECT_EQ(kOk, tree.DeleteKey(self, "")) << "a key through its own handle";
  EXPECT_EQ(kFileNotFound, tree.OpenKey(kLocalMachine, "A", kKeyRead, &self));
}

TEST(RegistryTreeTest, HandlesToADeletedKeyReportKeyDeleted) {
  // "sub" is not created in this test, so the last two operations also show that a deleted key is
  // reported before a missing subkey.
  const Op ops[] = {Op::kSetValue,     Op::kQueryValue, Op::kDeleteValue,
                    Op::kQueryKeyInfo, Op::kEnumValue,  Op::kEnumKey,
                    Op::kCreateNew,    Op::kOpenSubkey, Op::kDeleteSubkey};
  for (Op op : ops) {
    RegistryTree tree;
    RegKey gone = MustCreate(tree, kCurrentUser, "Gone");
    ASSERT_EQ(kOk, SetText(tree, gone, "v", "x"));
    ASSERT_EQ(kOk, tree.DeleteKey(kCurrentUser, "Gone"));
    EXPECT_EQ(kKeyDeleted, RunOp(tree, gone, op)) << OpName(op);
  }
  RegistryTree tree;
  RegKey gone = MustCreate(tree, kCurrentUser, "Gone");
  RegKey read_only = 0;
  ASSERT_EQ(kOk, tree.OpenKey(kCurrentUser, "Gone", kKeyRead, &read_only));
  ASSERT_EQ(kOk, tree.DeleteKey(kCurrentUser, "Gone"));
  // Fixes the order of checks: the same operation through a handle with full access gives
  // kKeyDeleted, as the loop above shows.
  EXPECT_EQ(kAccessDenied, RunOp(tree, read_only, Op::kSetValue))
      << "the handle's rights are checked first";
  std::string text;
  EXPECT_EQ(kKeyDeleted, tree.SaveKey(gone, &text));
  // The text is a valid file with no keys, so the error can only come from the deleted key.
  EXPECT_EQ(kKeyDeleted, tree.RestoreKey(gone, "WINE REGISTRY Version 2\n"));
  RegKey again = MustCreate(tree, kCurrentUser, "Gone");
  EXPECT_EQ(kOk, RunOp(tree, again, Op::kQueryKeyInfo));
  // Handles are bound to the key and not to its path, so the old handle does not come back to life
  // when the name is used again.
  EXPECT_EQ(kKeyDeleted, RunOp(tree, gone, Op::kQueryKeyInfo))
      << "a key created again is another key";
  // A handle to a deleted key still has to be closed and can be. Only then does its error change
  // from kKeyDeleted to kInvalidHandle.
  EXPECT_EQ(kOk, tree.CloseKey(gone));
  EXPECT_EQ(kInvalidHandle, RunOp(tree, gone, Op::kQueryKeyInfo));
}

TEST(RegistryTreeTest, EnumerationOrders) {
  RegistryTree tree;
  RegKey key = MustCreate(tree, kLocalMachine, "E");
  // The empty name is a value like the others and takes its place in the order.
  for (const char* name : {"zeta", "Alpha", "", "mid"}) {
    ASSERT_EQ(kOk, SetText(tree, key, name, name));
  }
  ASSERT_EQ(kOk, SetText(tree, key, "ALPHA", "replaced"));
  EXPECT_EQ((std::vector<std::string>{"zeta", "Alpha", "", "mid"}), ValueNames(tree, key))
      << "values in creation order; a replaced one keeps its place";
  ASSERT_EQ(kOk, tree.DeleteValue(key, "ZETA"));
  EXPECT_EQ((std::vector<std::string>{"Alpha", "", "mid"}), ValueNames(tree, key));

  // Sorted as if upper-cased: A, A1, B, B2, _C. The underscore (0x5f) lies after 'Z' (0x5a) but
  // before 'a' (0x61), so folding to lower case would put "_c" first.
  for (const char* name : {"b", "_c", "A", "B2", "a1"}) MustCreate(tree, key, name);
  EXPECT_EQ((std::vector<std::string>{"A", "a1", "b", "B2", "_c"}),
            SubkeyNames(tree, key))
      << "subkeys sorted with letters upper-cased ('_' after letters)";
  uint32_t subkeys = 0, values = 0;
  ASSERT_EQ(kOk, tree.QueryKeyInfo(key, &subkeys, &values));
  EXPECT_EQ(5u, subkeys);
  EXPECT_EQ(3u, values);
  std::string name = "untouched";
  // The first index past the end, 5 of 5 subkeys and 3 of 3 values, ends the enumeration and must
  // leave the output string as it was.
  EXPECT_EQ(kNoMoreItems, tree.EnumKeyName(key, 5, &name));
  EXPECT_EQ(kNoMoreItems, tree.EnumValueName(key, 3, &name));
  EXPECT_EQ("untouched", name);
  EXPECT_EQ(kInvalidParameter, tree.EnumKeyName(key, 0, nullptr));
}

TEST(RegistryTreeTest, QueryValueSizes) {
  RegistryTree tree;
  RegKey key = MustCreate(tree, kLocalMachine, "Q");
  ASSERT_EQ(kOk, SetText(tree, key, "v", "hello"));  // 6 bytes with the zero
  // `size` goes in as the room in the buffer and comes out as the stored size, 6, whatever went
  // in. Without a buffer the incoming size is ignored and the call succeeds; with a buffer that is
  // too small it returns kMoreData and copies nothing.
  struct Case {
    const char* label;
    bool with_buffer;
    uint32_t size;
    Error expected;
    uint32_t size_after;
    bool copied;
  } const cases[] = {
      {"size only", false, 0, kOk, 6, false},
      {"size only, any size in", false, 1000, kOk, 6, false},
      {"buffer one short", true, 5, kMoreData, 6, false},
      {"empty buffer", true, 0, kMoreData, 6, false},
      {"exact buffer", true, 6, kOk, 6, true},
      {"large buffer", true, 100, kOk, 6, true},
  };
  for (const Case& c : cases) {
    char buffer[100];
    // The fill makes stray writes visible. After a copy, byte 6 must still be '#'; without a copy,
    // byte 0 must be.
    std::memset(buffer, '#', sizeof buffer);
    uint32_t type = 0;
    uint32_t size = c.size;
    EXPECT_EQ(c.expected,
              tree.QueryValue(key, "v", &type, c.with_buffer ? buffer : nullptr, &size))
        << c.label;
    // The type is delivered even when the data did not fit.
    EXPECT_EQ(kRegSz, type) << c.label;
    EXPECT_EQ(c.size_after, size) << c.label;
    EXPECT_EQ(c.copied, std::memcmp(buffer, "hello", 6) == 0) << c.label;
    EXPECT_EQ('#', buffer[c.copied ? 6 : 0]) << c.label << ": no extra bytes";
  }
  uint32_t type = 0;
  // A caller may leave out both buffer and size, but a buffer without a size is refused since its
  // room is unknown.
  EXPECT_EQ(kOk, tree.QueryValue(key, "v", &type, nullptr, nullptr));
  char buffer[8];
  EXPECT_EQ(kInvalidParameter, tree.QueryValue(key, "v", nullptr, buffer, nullptr));
  uint32_t size = 8;
  EXPECT_EQ(kFileNotFound, tree.QueryValue(key, "w", nullptr, buffer, &size));
}

TEST(RegistryTreeTest, SetValueParameters) {
  RegistryTree tree;
  RegKey key = MustCreate(tree, kLocalMachine, "S");
  // Null data is accepted only together with size 0, which stores an empty value.
  EXPECT_EQ(kInvalidParameter, tree.SetValue(key, "v", kRegBinary, nullptr, 3));
  EXPECT_EQ(kOk, tree.SetValue(key, "v", kRegBinary, nullptr, 0));
  uint32_t size = 9;
  EXPECT_EQ(kOk, tree.QueryValue(key, "v", nullptr, nullptr, &size));
  EXPECT_EQ(0u, size);
  // The longest value name has 16383 bytes; one more is refused.
  EXPECT_EQ(kOk, tree.SetValue(key, std::string(16383, 'n'), kRegNone, "", 0));
  EXPECT_EQ(kInvalidParameter,
            tree.SetValue(key, std::string(16384, 'n'), kRegNone, "", 0));
}

TEST(RegistryTreeTest, ValueBytesAreBounded) {
  RegistryTreeOptions options;
  options.max_value_bytes = 100;
  RegistryTree tree(options);
  RegKey key = MustCreate(tree, kLocalMachine, "B");
  const std::string big(99, 'x');
  ASSERT_EQ(kOk, tree.SetValue(key, "a", kRegBinary, big.data(), 89))
      << "1 + 89 = 90 bytes with the name";
  // Needs 1 + 10 = 11 bytes on top of the 90 in use, which makes 101 and passes the bound of 100
  // by one.
  EXPECT_EQ(kNotEnoughMemory, tree.SetValue(key, "b", kRegBinary, big.data(), 10));
  EXPECT_EQ("<error 2>", Read(tree, key, "b")) << "nothing stored";
  // The old 90 bytes are given back in the sum, so 1 + 99 = 100 fits exactly. "A" replaces "a"
  // because names ignore case.
  EXPECT_EQ(kOk, tree.SetValue(key, "A", kRegBinary, big.data(), 99))
      << "replacing counts the new size only";
  ASSERT_EQ(kOk, tree.DeleteValue(key, "a"));
  // Fits only because the delete above released its bytes; 61 are now in use.
  EXPECT_EQ(kOk, tree.SetValue(key, "b", kRegBinary, big.data(), 60));
  // Loaded text counts too: "c" with 3 bytes adds 4, for 65 in total.
  const std::string text =
      "WINE REGISTRY Version 2\n\n[K] 1\n\"c\"=hex:" + std::string("01,02,03");
  EXPECT_EQ(kOk, tree.LoadRoot(kCurrentUser, text));
  // The value takes 1 + 50 + 1 = 52 bytes with its name and ending zero. That alone would fit, but
  // with the 61 bytes under kLocalMachine it makes 113, so the bound spans all roots.
  const std::string too_big =
      "WINE REGISTRY Version 2\n\n[K] 1\n\"c\"=\"" + std::string(50, 'y') + "\"";
  EXPECT_EQ(kNotEnoughMemory, tree.LoadRoot(kCurrentUser, too_big));
}

TEST(RegistryTreeTest, ChangeListenerSeesEverySuccessfulChange) {
  RegistryTree tree(FixedClock());
  std::vector<RegKey> calls;
  std::string seen_text;
  // Calling back into the tree from the listener is part of the test: with a non-recursive lock
  // still held, SaveRoot could not return.
  tree.SetChangeListener([&](RegKey root) {
    calls.push_back(root);
    seen_text = tree.SaveRoot(root);  // the lock is not held
  });
  RegKey key = 0;
  RegKey read_only = 0;
  std::string name;
  uint32_t size = 0;
  // The steps build on each other and must run in this order: the first two fill `key` and
  // `read_only`, which later steps use by reference. `root` is the root expected in the
  // notification. Creating A\B makes two keys but gives one call. Refused changes and pure reads
  // give none, and neither does LoadRoot, although it replaces content.
  struct Step {
    const char* label;
    std::function<Error()> run;
    Error expected;
    bool notifies;
    RegKey root;
  } const steps[] = {
      {"create new",
       [&] {
         return tree.CreateKey(kLocalMachine, "A\\B", kKeyAllAccess, &key, nullptr);
       },
       kOk, true, kLocalMachine},
      {"create existing",
       [&] { return tree.CreateKey(kLocalMachine, "A", kKeyRead, &read_only, nullptr); },
       kOk, false, 0},
      {"set value", [&] { return SetText(tree, key, "v", "x"); }, kOk, true,
       kLocalMachine},
      {"refused set", [&] { return SetText(tree, read_only, "v", "x"); }, kAccessDenied,
       false, 0},
      {"query", [&] { return tree.QueryValue(key, "v", nullptr, nullptr, &size); }, kOk,
       false, 0},
      {"enumerate", [&] { return tree.EnumKeyName(read_only, 0, &name); }, kOk, false, 0},
      {"delete missing value", [&] { return tree.DeleteValue(key, "w"); }, kFileNotFound,
       false, 0},
      {"delete value", [&] { return tree.DeleteValue(key, "v"); }, kOk, true,
       kLocalMachine},
      {"set in another root", [&] { return SetText(tree, kCurrentUser, "u", "y"); }, kOk,
       true, kCurrentUser},
      {"delete key", [&] { return tree.DeleteKey(kLocalMachine, "A\\B"); }, kOk, true,
       kLocalMachine},
      {"refused delete", [&] { return tree.DeleteKey(kLocalMachine, "A\\B"); },
       kFileNotFound, false, 0},
      {"restore",
       [&] { return tree.RestoreKey(read_only, "WINE REGISTRY Version 2\n\n[R] 5\n"); },
       kOk, true, kLocalMachine},
      {"refused restore", [&] { return tree.RestoreKey(read_only, "WINE"); },
       kRegistryTextInvalid, false, 0},
      {"load root",
       [&] { return tree.LoadRoot(kUsers, "WINE REGISTRY Version 2\n\n[L] 5\n"); }, kOk,
       false, 0},
  };
  uint64_t machine_changes = 0;
  for (const Step& step : steps) {
    calls.clear();
    EXPECT_EQ(step.expected, step.run()) << step.label;
    if (step.notifies) {
      // Compares the whole list, so a second call for the same step would fail as well as a wrong
      // root.
      EXPECT_EQ(std::vector<RegKey>{step.root}, calls) << step.label;
      if (step.root == kLocalMachine) ++machine_changes;
    } else {
      EXPECT_TRUE(calls.empty()) << step.label;
    }
  }
  // Five steps change kLocalMachine: create, set value, delete value, delete key and restore. The
  // counters follow the same rule as the listener, so the load into kUsers leaves its count at 0.
  EXPECT_EQ(machine_changes, tree.ChangeCount(kLocalMachine));
  EXPECT_EQ(1u, tree.ChangeCount(kCurrentUser));
  EXPECT_EQ(0u, tree.ChangeCount(kUsers));
  // `seen_text` dates from the restore, the last step that notified. The key [R] appears below A,
  // and its time of 5 comes from the restored text, not from the clock.
  EXPECT_NE(std::string::npos, seen_text.find("\n[A\\\\R] 5\n"))
      << "the listener read the restored content:\n"
      << seen_text;
  tree.SetChangeListener(nullptr);
  calls.clear();
  EXPECT_EQ(kOk, SetText(tree, kLocalMachine, "w", "z"));
  EXPECT_TRUE(calls.empty()) << "listener removed";
}

TEST(RegistryTreeTest, SaveKeyAndRestoreKeyReplaceTheContent) {
  RegistryTree tree(FixedClock());
  RegKey source = MustCreate(tree, kLocalMachine, "Software\\Source");
  ASSERT_EQ(kOk, SetText(tree, source, "", "default"));
  ASSERT_EQ(kOk, SetText(tree, source, "Name", "value"));
  RegKey deep = MustCreate(tree, source, "Sub\\Deeper");
  const uint32_t number = 42;
  ASSERT_EQ(kOk, tree.SetValue(deep, "n", kRegDword, &number, 4));
  std::string text;
  ASSERT_EQ(kOk, tree.SaveKey(source, &text));
  // "Sub" has no values and gets no section of its own; the path "Sub\Deeper" is enough to bring
  // it back on restore. The number 42 is written as hexadecimal 2a.
  EXPECT_EQ(
      "WINE REGISTRY Version 2\n"
      ";; All keys relative to \\\\HKEY_LOCAL_MACHINE\\\\Software\\\\Source\n"
      "\n[] 1703160000\n@=\"default\"\n\"Name\"=\"value\"\n"
      "\n[Sub\\\\Deeper] 1703160000\n\"n\"=dword:0000002a\n",
      text);

  RegKey target = MustCreate(tree, kCurrentUser, "Target");
  ASSERT_EQ(kOk, SetText(tree, target, "old", "gone soon"));
  RegKey stale = MustCreate(tree, target, "Stale");
  // The text was saved under another root and path. Section names are relative, so the content
  // lands below Target, and `target` itself stays usable.
  ASSERT_EQ(kOk, tree.RestoreKey(target, text));
  EXPECT_EQ(std::string("value", 6), Read(tree, target, "Name"));
  EXPECT_EQ(std::string("default", 8), Read(tree, target, ""));
  EXPECT_EQ("<error 2>", Read(tree, target, "old")) << "old values replaced";
  EXPECT_EQ(std::vector<std::string>{"Sub"}, SubkeyNames(tree, target));
  EXPECT_EQ(kKeyDeleted, tree.QueryKeyInfo(stale, nullptr, nullptr))
      << "handles into the replaced subkeys";
  RegKey restored = 0;
  ASSERT_EQ(kOk, tree.OpenKey(kCurrentUser, "Target\\Sub\\Deeper", kKeyRead, &restored));
  // The dword reads back as its four bytes, lowest first.
  EXPECT_EQ(std::string("\x2a\0\0\0", 4), Read(tree, restored, "n"));

  std::string before;
  ASSERT_EQ(kOk, tree.SaveKey(target, &before));
  // The cut falls inside the "[Sub\\Deeper]" line, after a complete first section. If sections
  // were applied as they are parsed, Sub would already be gone, and the comparison below would
  // show it.
  EXPECT_EQ(kRegistryTextInvalid,
            tree.RestoreKey(target, text.substr(0, text.find("Deeper"))));
  std::string after;
  ASSERT_EQ(kOk, tree.SaveKey(target, &after));
  EXPECT_EQ(before, after) << "a refused restore changes nothing";
  EXPECT_EQ(kInvalidParameter, tree.SaveKey(target, nullptr));
  EXPECT_EQ(kInvalidHandle, tree.SaveKey(0x7ffffff0u, &after));
}

TEST(RegistryTreeTest, RestoreRespectsTheDepthBelowTheKey) {
  RegistryTree tree;
  std::string path = "k";
  for (int i = 1; i < 510; ++i) path += "\\k";
  RegKey deep = MustCreate(tree, kUsers, path);  // at level 510
  // Two more levels below 510 reach the limit of 512 exactly. The next text asks for 513 and is
  // refused as invalid text, where CreateKey reports kInvalidParameter for the same depth.
  EXPECT_EQ(kOk, tree.RestoreKey(deep, "WINE REGISTRY Version 2\n[a\\\\b] 0\n"));
  EXPECT_EQ(kRegistryTextInvalid,
            tree.RestoreKey(deep, "WINE REGISTRY Version 2\n[a\\\\b\\\\c] 0\n"));
}
}  // namespace
}  // namespace vellum::platform
