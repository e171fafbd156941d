// An in-memory registry: the predefined roots with their keys and values,
// behaving as the system's registry functions that Platform mirrors, plus the
// text form of a root or of a subtree (registry_text.h). The POSIX backend
// keeps one and persists a root whenever the change listener names it.
//
// Every method may be called from any thread; one mutex guards the tree.
//
// Behaviour, as the system's functions behave:
// - Handles: the roots 0x80000000..0x80000006 always exist, are valid with
//   every right, and closing one is a no-op success; each is an independent
//   tree (no merged or linked views). Other handles are numbers from
//   0x100..0x7ffffffc in steps of 4, handed out by the tree, each with the
//   access it was opened with. Generic rights map to the key rights
//   (GENERIC_READ and GENERIC_EXECUTE to KEY_READ, GENERIC_WRITE to
//   KEY_WRITE, GENERIC_ALL and MAXIMUM_ALLOWED to KEY_ALL_ACCESS); the
//   WOW64 view bits are ignored. Any other number is 6.
// - Errors are checked in this order: parameters (87), handle (6), the
//   handle's rights (5), a key deleted since the handle was opened (1018),
//   the path (161, 87), then the key or value itself (2, 5, 234, 259).
//   CreateKey checks kKeyCreateSubKey once it knows a key must be created.
// - Rights: QueryValue, QueryKeyInfo and EnumValueName need kKeyQueryValue;
//   SetValue and DeleteValue need kKeySetValue; EnumKeyName needs
//   kKeyEnumerateSubKeys; CreateKey needs kKeyCreateSubKey on the parent
//   handle only when it creates a key (opening an existing one needs nothing).
//   OpenKey and DeleteKey need no right on the parent handle: the system
//   checks those against the key's security, and every emulated key allows
//   everything.
// - Paths: components separated by "\\"; a run of separators counts as one
//   and a trailing one is ignored; "" is the key itself (a new handle to it);
//   a path beginning with "\\" is 161. A key name is 1..255 bytes (longer:
//   87) and keys nest at most 512 levels below a root (deeper: 87).
// - Names of keys and values compare without regard to ASCII case and keep
//   the case they were created with (setting "NAME" over "Name" keeps
//   "Name"). Bytes other than ASCII letters compare exactly.
// - Values: a type and any bytes; "" is the default value; a value name is at
//   most 16383 bytes (longer: 87). SetValue with null data needs size 0 (87
//   otherwise). The names and data of all values together are bounded by
//   RegistryTreeOptions::max_value_bytes; a change beyond it fails with 8.
// - QueryValue: null data asks for type and size; a *size too small is 234
//   with the size needed; non-null data with null size is 87.
// - Enumeration: values in creation order (a replaced value keeps its
//   place); subkeys sorted by name with ASCII letters upper-cased, as the
//   system sorts them. Past the last one: 259.
// - DeleteKey: 5 for a key with subkeys and for a root ("" on a root); a
//   deleted key's handles report 1018 on every use except CloseKey. A key
//   created again under the same name is a new key: old handles stay 1018.
// - CreateKey with a null key pointer is 1010, OpenKey with one is 87.
//
// Text form: SaveRoot/LoadRoot for a whole root, SaveKey/RestoreKey for a
// subtree (paths relative to the key, `[]` for the key's own values). A key
// gets a header when it has values or no subkeys, so empty keys survive;
// keys are written parent first, subkeys in enumeration order (in Wine's
// form in Wine's order: ASCII letters lower-cased, so "_" sorts before
// them), so a saved text loads back to the same enumeration orders and
// saves to the same text. A key loaded by LoadKeys with its source text
// writes that text back, byte for byte, until the key changes.
// A key's `#` option lines (registry_text.h) are kept with it and written
// back, and a key that has any always gets a header.
// LoadRoot and RestoreKey replace the whole content (values and subkeys) or
// change nothing; handles into the replaced subkeys then report 1018, while
// handles to the root or restored key itself stay valid.
#ifndef VELLUM_PLATFORM_REGISTRY_TREE_H_
#define VELLUM_PLATFORM_REGISTRY_TREE_H_

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/platform.h"
#include "platform/registry/registry_text.h"

namespace vellum::platform {

inline constexpr Error kRegBadPathname = 161;  // ERROR_BAD_PATHNAME

// The number of predefined roots, from kClassesRoot (0x80000000) to
// HKEY_DYN_DATA (0x80000006).
inline constexpr size_t kRegRootCount = 7;

namespace registry_internal {
struct Node;
}  // namespace registry_internal

struct RegistryTreeOptions {
  // The time of key changes, in seconds since 1970; null: the system clock.
  // Called with the tree's lock held: it must not call into the tree.
  std::function<int64_t()> clock;
  // Bound on the bytes of all value names and data together.
  uint64_t max_value_bytes = uint64_t{256} << 20;
  // The text form of SaveRoot, LoadRoot, SaveKey, RestoreKey, SaveKeyText.
  RegistryTextForm form = RegistryTextForm::kBytes;
};

class RegistryTree {
 public:
  // Called with the root (0x80000000 + r) that a change touched.
  using ChangeListener = std::function<void(RegKey root)>;

  explicit RegistryTree(RegistryTreeOptions options = {});
  ~RegistryTree();
  RegistryTree(const RegistryTree&) = delete;
  RegistryTree& operator=(const RegistryTree&) = delete;

  // True for the predefined roots 0x80000000..0x80000006.
  static bool IsPredefinedRoot(RegKey key);

  // The registry operations, as Platform declares them (platform.h).
  Error CreateKey(RegKey parent, const std::string& path, uint32_t access, RegKey* key,
                  uint32_t* disposition);
  Error OpenKey(RegKey parent, const std::string& path, uint32_t access, RegKey* key);
  Error CloseKey(RegKey key);
  Error SetValue(RegKey key, const std::string& name, uint32_t type, const void* data,
                 uint32_t size);
  Error QueryValue(RegKey key, const std::string& name, uint32_t* type, void* data,
                   uint32_t* size);
  Error QueryKeyInfo(RegKey key, uint32_t* subkeys, uint32_t* values);
  Error EnumValueName(RegKey key, uint32_t index, std::string* name);
  Error EnumKeyName(RegKey key, uint32_t index, std::string* name);
  Error DeleteValue(RegKey key, const std::string& name);
  Error DeleteKey(RegKey parent, const std::string& path);

  // Installs the listener (an empty function removes it). It is called after
  // every successful change (a key created, a value set or deleted, a key
  // deleted, a key restored; not LoadRoot), on the changing thread, after
  // the tree's lock is released: it may call any method of the tree, e.g.
  // SaveRoot. Calls for changes made on several threads may run at the same
  // time and in any order, so a listener that persists must serialize its
  // own SaveRoot-and-write; the text it then saves holds every change whose
  // call has started.
  void SetChangeListener(ChangeListener listener);
  // The number of successful changes of a root so far (0 for a non-root).
  uint64_t ChangeCount(RegKey root) const;

  // The text of a whole root; "" when `root` is not a predefined root.
  std::string SaveRoot(RegKey root) const;
  // Replaces a root's content with a text's: 0; 6 for a non-root; 13 for a
  // malformed text or one holding a key name or path the tree refuses
  // (empty, over 255 bytes, containing "\\", over 512 levels); 8 beyond the
  // value bound. On failure the root is unchanged. Does not call the
  // listener (the text came from the store).
  Error LoadRoot(RegKey root, std::string_view text);
  // The text of an open key's subtree (6, 1018, or 87 for a null text).
  Error SaveKey(RegKey key, std::string* text) const;
  // Replaces an open key's values and subkeys with a text's; errors as
  // LoadRoot, plus those of the handle. Needs no right on the handle.
  Error RestoreKey(RegKey key, std::string_view text);
  // The text of an open key's subtree with `header` as its header lines
  // (the file of a Wine prefix keeps its own): 0, or the handle's error.
  Error SaveKeyText(RegKey key, const std::vector<std::string>& header,
                    std::string* text) const;
  // The text of SaveKeyText and of SaveRoot, handed to `sink` in pieces as
  // it is written, never held whole. The tree's lock is held meanwhile: the
  // sink must not call into the tree. 0, the handle's error (6 for a
  // non-root), or the sink's first error (nothing more is handed on then).
  Error WriteKeyText(RegKey key, const std::vector<std::string>& header,
                     const RegistryTextWriter::Sink& sink) const;
  Error WriteRoot(RegKey root, const RegistryTextWriter::Sink& sink) const;
  // Replaces an open key's content with parsed keys, as LoadRoot does (no
  // listener call); their names and data are moved into the tree, and
  // values that are views into `source` (ReadRegistryText) keep it alive
  // (without `source`, such views are copied). With
  // `source`, the text the keys were parsed from, every key named by one
  // exact header (RegistryTextKey::exact) keeps its text until it changes,
  // and the text of the key, or of a subtree holding it, writes it back as
  // it was read, byte for byte.
  Error LoadKeys(RegKey key, std::vector<RegistryTextKey> keys,
                 std::shared_ptr<const std::string> source = nullptr);

 private:
  using Node = registry_internal::Node;
  struct Handle {
    std::shared_ptr<Node> node;
    uint32_t access = 0;
  };
  struct Notice;  // a change to announce once the lock is released

  Error Resolve(RegKey key, uint32_t need, std::shared_ptr<Node>* node,
                uint32_t* access) const;
  RegKey NewHandle(std::shared_ptr<Node> node, uint32_t access);
  void Changed(const Node& node, Notice* notice);
  int64_t Now() const;
  Error CreateKeyLocked(RegKey parent, const std::string& path, uint32_t access,
                        RegKey* key, uint32_t* disposition, Notice* notice);
  Error SetValueLocked(RegKey key, const std::string& name, uint32_t type,
                       const void* data, uint32_t size, Notice* notice);
  Error DeleteValueLocked(RegKey key, const std::string& name, Notice* notice);
  Error DeleteKeyLocked(RegKey parent, const std::string& path, Notice* notice);
  Error ReplaceLocked(Node* top, std::vector<RegistryTextKey> keys,
                      std::shared_ptr<const std::string> source);

  RegistryTreeOptions options_;
  mutable std::mutex mutex_;
  // Everything below is guarded by mutex_.
  std::array<std::shared_ptr<Node>, kRegRootCount> roots_;
  std::unordered_map<RegKey, Handle> handles_;
  RegKey next_handle_;
  uint64_t value_bytes_ = 0;
  std::array<uint64_t, kRegRootCount> change_counts_{};
  uint64_t loads_ = 0;  // loads that kept their text, so far
  std::shared_ptr<const ChangeListener> listener_;
};

}  // namespace vellum::platform

#endif  // VELLUM_PLATFORM_REGISTRY_TREE_H_
