#include "remedy/registry_actions.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include "platform/registry/registry_helpers.h"
#include "engine/scan_engine.h"
#include "platform/atomic_file.h"
#include "platform/registry/registry_tree.h"
#include "records/item_record.h"
#include "remedy/quarantine_store.h"
#include "remedy/registry_quarantine_file.h"
#include "remedy/registry_value_text.h"
#include "remedy/remedy_codes.h"
#include "text/hex_text.h"

namespace vellum {

namespace {

using platform::Error;
using platform::kOk;
using platform::Platform;
using platform::RegKey;

// Both value kinds carry their fields in the data text, but this one may also name a launched
// file, which is removed, quarantined and restored along with the value.
constexpr int32_t kStartupValueKind = 3;
constexpr int32_t kValueKind = 8;
// A quarantine file read back whole is bounded: a saved key beyond this is
// not one the engine wrote from a detection.
constexpr uint64_t kMaxQuarantineFile = uint64_t{256} << 20;
// The name of the saved key handed to the system while it is restored.
constexpr char kSavedKeySuffix[] = ".hiv";
// Quarantine and restore both build the launched file's name from this suffix, so they must agree:
// a record at "q1" has its file at "q1.fil". A changed suffix would orphan files already
// quarantined.
constexpr char kLaunchedFileSuffix[] = ".fil";

// The texts of a registry detection, or false when one is missing.
struct DetectionTexts {
  // For a whole key this is the text of the root and `name` is the path below it. The value kinds
  // use neither, taking root and path from `data_text`, yet TextsOf still demands all three.
  std::string location;
  std::string name;
  std::string data_text;
};

// All three texts are checked before the first is assigned, so `texts` is unchanged on false. They
// are copied into strings of their own, independent of the detection.
bool TextsOf(const ItemRecord& detection, DetectionTexts* texts) {
  const auto location = detection.Location();
  const auto name = detection.Name();
  const auto data = detection.DataText();
  if (!location || !name || !data) return false;
  texts->location = std::string(*location);
  texts->name = std::string(*name);
  texts->data_text = std::string(*data);
  return true;
}

Error ReadWhole(Platform& platform, const std::string& path, std::string* bytes);

// 0 when `path` holds a regular file or nothing; else the error of opening
// it for reading (5 for a folder, a named pipe or a device), found without
// waiting.
Error RegularOrMissing(Platform& platform, const std::string& path) {
  std::unique_ptr<platform::ReadableFile> file;
  const Error error = platform.OpenForReading(path, &file);
  return error == platform::kFileNotFound ? kOk : error;
}

// Puts `bytes` after what `path` holds (nothing when it is missing): the
// whole new content is written beside it, synced and renamed over it, so
// the file holds its old content or the new one. A path that holds no
// regular file (a folder, a named pipe, a device) is refused with the
// error of reading it (5), without waiting and without writing anything.
Error AppendSynced(Platform& platform, const std::string& path, std::string_view bytes) {
  std::string content;
  const Error read = ReadWhole(platform, path, &content);
  if (read == platform::kFileNotFound) {
    content.clear();
  } else if (read != kOk) {
    return read;
  }
  content.append(bytes);
  return platform::WriteFileAtomically(platform, path, content);
}

// The whole content of `path`, bounded.
Error ReadWhole(Platform& platform, const std::string& path, std::string* bytes) {
  std::unique_ptr<platform::ReadableFile> file;
  if (Error error = platform.OpenForReading(path, &file)) return error;
  uint64_t size = 0;
  if (Error error = platform.FileSize(path, &size)) return error;
  // Refuses an oversized file before reading any of it. The check inside the loop is still needed,
  // since the file may grow after its size was taken.
  if (size > kMaxQuarantineFile) return platform::kNotEnoughMemory;
  bytes->clear();
  char buffer[16384];
  for (;;) {
    size_t got = 0;
    if (Error error = file->Read(buffer, sizeof buffer, &got)) return error;
    // A read of zero bytes is the end of the file and the only successful way out. On an error
    // `bytes` may hold a partial content, so the caller must look at the result first.
    if (got == 0) return kOk;
    if (bytes->size() + got > kMaxQuarantineFile) return platform::kNotEnoughMemory;
    bytes->append(buffer, got);
  }
}

// Finds, from the last index down, the value of the open key whose name is
// exactly `name` and fits the name buffer. 0 when found, 259 when not, or
// the error of the key query.
Error FindValueFromLast(Platform& platform, RegKey key, const std::string& name) {
  uint32_t values = 0;
  if (Error error = platform.QueryKeyInfo(key, nullptr, &values)) return error;
  // The test comes before the decrement, so 3 values are visited as 2, 1, 0 and an empty key skips
  // the loop without the unsigned index wrapping.
  for (uint32_t index = values; index-- > 0;) {
    std::string found;
    // One name that cannot be read does not end the search; the lower indexes are still tried.
    if (platform.EnumValueName(key, index, &found) != kOk) continue;
    if (found.size() >= kValueNameBuffer) continue;  // does not fit: passed over
    if (found == name) return kOk;
  }
  return platform::kNoMoreItems;
}

// The value's type and data when it fits the data buffer.
Error ReadValue(Platform& platform, RegKey key, const std::string& name, uint32_t* type,
                std::string* data) {
  std::string buffer(kValueDataBuffer, '\0');
  // `size` goes in as the capacity and comes back as the length of the data. Data larger than the
  // buffer makes the query fail, and `data` is then left as it was.
  uint32_t size = static_cast<uint32_t>(buffer.size());
  if (Error error = platform.QueryValue(key, name, type, buffer.data(), &size)) return error;
  buffer.resize(size);
  *data = std::move(buffer);
  return kOk;
}

// True when the value is in the key with exactly this type and data.
bool ValueIs(Platform& platform, RegKey root, const std::string& key_path,
             const std::string& name, uint32_t type, std::string_view data) {
  // Opens the key afresh, for reading only, so the answer does not rest on the handle that wrote
  // the value. A key or value that cannot be read counts as not restored.
  RegistryKeyHolder key(platform);
  if (key.Open(root, key_path, platform::kKeyRead) != kOk) return false;
  uint32_t found_type = 0;
  std::string found;
  if (ReadValue(platform, key.Key(), name, &found_type, &found) != kOk) return false;
  return found_type == type && found == data;
}

// --- remove --------------------------------------------------------------

// A value's removal answers 0 whatever its deletion did, except when the
// registry refused the change as a whole: busy (kBusy, try again later), a
// registry file that cannot be read (13) or that is a symbolic link (5);
// the host could not learn it otherwise.
int32_t RemoveResult(Error deleted) {
  const bool refused = deleted == platform::kBusy || deleted == platform::kRegistryTextInvalid ||
                       deleted == platform::kAccessDenied;
  return refused ? static_cast<int32_t>(deleted) : kActionOk;
}

// A restore whose key cannot be created answers 2, or kBusy when the
// registry refuses every change.
int32_t CreateRefused(Error error) {
  return error == platform::kBusy ? static_cast<int32_t>(error) : kActionNoItem;
}

// A root that is not predefined, a key that does not open and a value that is not found all answer
// 0, like a removal that worked. Only kBusy from the deletion itself gets through, by way of
// RemoveResult.
int32_t RemoveValue(const QuarantineContext& context, int32_t kind,
                    const RegistryValueFields& fields) {
  Platform& platform = context.platform;
  const RegKey root = RootOfText(fields.root_text);
  if (root == 0) return kActionOk;
  RegistryKeyHolder key(platform);
  if (kind == kStartupValueKind) {
    if (key.Open(root, fields.key_path, platform::kKeyQueryValue | platform::kKeySetValue) !=
        kOk) {
      return kActionOk;
    }
    const Error deleted = platform.DeleteValue(key.Key(), fields.value_name);
    // The launched file goes only after its value is really deleted; otherwise the registry would
    // still start a file that is gone. Its own deletion does not affect the result.
    if (deleted == kOk && fields.launched_file && !fields.launched_file->empty()) {
      platform.DeleteFileNoLinks(*fields.launched_file);
    }
    return RemoveResult(deleted);
  }
  if (key.Open(root, fields.key_path, platform::kKeyAllAccess) != kOk) return kActionOk;
  // This kind is deleted only when an enumerated name matches exactly. Registry lookups ignore
  // case, so deleting by name alone could hit a value spelled differently from the detection.
  if (FindValueFromLast(platform, key.Key(), fields.value_name) == kOk) {
    return RemoveResult(platform.DeleteValue(key.Key(), fields.value_name));
  }
  return kActionOk;
}

int32_t RemoveKey(const QuarantineContext& context, const DetectionTexts& texts) {
  Platform& platform = context.platform;
  const RegKey root = RootOfText(texts.location);
  if (root == 0) return kActionOk;
  RegistryKeyHolder key(platform);
  // The open only tests that the key exists and grants read and write access. If it does not,
  // nothing is touched and the answer is 0; past this point the error of DeleteKeyTree is returned
  // unchanged.
  if (key.Open(root, texts.name, platform::kKeyRead | platform::kKeyWrite) != kOk) {
    return kActionOk;
  }
  key.Close();
  return static_cast<int32_t>(DeleteKeyTree(platform, root, texts.name));
}

// --- quarantine ----------------------------------------------------------

int32_t QuarantineStartupValue(const QuarantineContext& context,
                               const RegistryValueFields& fields, const std::string& path) {
  // The order is read, record, delete, then move the launched file. An error before the deletion
  // leaves the value in place.
  Platform& platform = context.platform;
  const RegKey root = RootOfText(fields.root_text);
  if (root == 0) return kActionNoItem;
  RegistryKeyHolder key(platform);
  if (Error error =
          key.Open(root, fields.key_path, platform::kKeyQueryValue | platform::kKeySetValue)) {
    return static_cast<int32_t>(error);
  }
  uint32_t type = 0;
  std::string data;
  if (Error error = ReadValue(platform, key.Key(), fields.value_name, &type, &data)) {
    return static_cast<int32_t>(error);
  }
  // The value's text, up to its terminating zero, goes with the record so
  // that the restore writes back what was there.
  RegistryValueFields kept = fields;
  // A text already in the detection is kept. Otherwise the stored data is cut at its first zero:
  // the four bytes "abc" plus zero give "abc", and data without a zero is taken whole because find
  // returns npos.
  if (!kept.data) kept.data = data.substr(0, data.find('\0'));
  const std::string text = JoinRegistryValueText(kept);
  // Checked before anything is written, so a text that is too long leaves both the registry and
  // the quarantine path untouched.
  if (text.size() > kValueRecordBuffer) return static_cast<int32_t>(platform::kMoreData);
  if (Error error = AppendSynced(platform, path, StartupValueRecord(text, root))) {
    return static_cast<int32_t>(error);
  }
  if (Error error = platform.DeleteValue(key.Key(), fields.value_name)) {
    return static_cast<int32_t>(error);
  }
  if (fields.launched_file && !fields.launched_file->empty()) {
    const std::string sealed = path + kLaunchedFileSuffix;
    // The result is ignored: the value is already recorded and deleted, so a file that could not
    // be moved does not turn the quarantine into a failure.
    MoveIntoQuarantine(context, fields.launched_file->c_str(), sealed.c_str());
  }
  return kActionOk;
}

// Looks for the exact name from the last index down and handles the first match that can be read.
// The detection's text is stored unchanged next to the raw type and data, because RestoreValue
// takes the root, path and name from that text.
int32_t QuarantineValue(const QuarantineContext& context, const RegistryValueFields& fields,
                        const std::string& value_text, const std::string& path) {
  Platform& platform = context.platform;
  const RegKey root = RootOfText(fields.root_text);
  if (root == 0) return kActionNoItem;
  RegistryKeyHolder key(platform);
  if (Error error = key.Open(root, fields.key_path, platform::kKeyAllAccess)) {
    return static_cast<int32_t>(error);
  }
  uint32_t values = 0;
  if (Error error = platform.QueryKeyInfo(key.Key(), nullptr, &values)) {
    return static_cast<int32_t>(error);
  }
  for (uint32_t index = values; index-- > 0;) {
    std::string name;
    if (platform.EnumValueName(key.Key(), index, &name) != kOk) continue;
    if (name.size() >= kValueNameBuffer || name != fields.value_name) continue;
    uint32_t type = 0;
    std::string data;
    // A value that cannot be read whole is never deleted, since its record could not bring it
    // back. The loop then runs out and answers kNoMoreItems with nothing written.
    if (ReadValue(platform, key.Key(), name, &type, &data) != kOk) continue;  // too large
    if (Error error = AppendSynced(platform, path, ValueRecord(type, data, value_text, root))) {
      return static_cast<int32_t>(error);
    }
    // Reached only with the record synced. A failed deletion is reported while the record stays in
    // its file.
    return static_cast<int32_t>(platform.DeleteValue(key.Key(), name));
  }
  return static_cast<int32_t>(platform::kNoMoreItems);
}

int32_t QuarantineKey(const QuarantineContext& context, const DetectionTexts& texts,
                      const std::string& path) {
  Platform& platform = context.platform;
  const RegKey root = RootOfText(texts.location);
  if (root == 0) return kActionNoItem;
  {
    RegistryKeyHolder probe(platform);
    if (Error error = probe.Open(root, texts.name, platform::kKeyRead)) {
      return static_cast<int32_t>(error);
    }
  }
  RegKey key = 0;
  uint32_t disposition = 0;
  if (Error error = platform.CreateKey(root, texts.name, platform::kKeyAllAccess, &key,
                                       &disposition)) {
    return static_cast<int32_t>(error);
  }
  if (disposition != platform::kOpenedExistingKey) {
    // Gone between the two opens: the key just created is not the trace.
    platform.CloseKey(key);
    DeleteKeyTree(platform, root, texts.name);
    return static_cast<int32_t>(platform::kFileNotFound);
  }
  // Whatever regular file holds the path is replaced; anything else stays.
  Error error = RegularOrMissing(platform, path);
  if (error != kOk) {
    platform.CloseKey(key);
    return static_cast<int32_t>(error);
  }
  platform.DeleteFile(path);
  error = platform.SaveKeyToFile(key, path);
  platform.CloseKey(key);
  if (error != kOk) return static_cast<int32_t>(error);
  // The digest of the saved key with its path and trailer goes before them.
  std::string saved;
  error = ReadWhole(platform, path, &saved);
  const std::string tail = WholeKeyTail(texts.name, root);
  if (error == kOk) error = AppendSynced(platform, path, WholeKeyDigest(saved, tail) + tail);
  if (error != kOk) {
    platform.DeleteFile(path);  // an incomplete record restores nothing
    return static_cast<int32_t>(error);
  }
  return static_cast<int32_t>(DeleteKeyTree(platform, root, texts.name));
}

// --- restore -------------------------------------------------------------

// The length of the leading part of `path` that names a key under `root`
// already: the restore's CreateKey makes every key after it.
size_t ExistingPart(Platform& platform, RegKey root, const std::string& path) {
  size_t existing = 0;
  for (size_t from = 0; from <= path.size();) {
    const size_t end = std::min(path.find('\\', from), path.size());
    RegistryKeyHolder key(platform);
    if (key.Open(root, path.substr(0, end), platform::kKeyRead) != kOk) break;
    existing = end;
    from = end + 1;
  }
  return existing;
}

// Deletes the keys of `path` after its first `existing` bytes, innermost
// first, while each is empty (no values, no subkeys): the keys a restore
// created and left as it made them.
void DeleteCreatedKeys(Platform& platform, RegKey root, std::string path, size_t existing) {
  while (path.size() > existing) {
    {
      RegistryKeyHolder key(platform);
      uint32_t subkeys = 0;
      uint32_t values = 0;
      if (key.Open(root, path, platform::kKeyRead) != kOk ||
          platform.QueryKeyInfo(key.Key(), &subkeys, &values) != kOk || subkeys + values != 0) {
        return;
      }
    }
    if (platform.DeleteKey(root, path) != kOk) return;
    const size_t cut = path.rfind('\\');
    path.resize(cut == std::string::npos ? 0 : cut);
  }
}

int32_t RestoreKey(const QuarantineContext& context, const RegistryQuarantineRecord& record,
                   std::string_view bytes, const std::string& path) {
  Platform& platform = context.platform;
  const RegKey root =
      platform::RegistryTree::IsPredefinedRoot(record.root) ? RegKey{record.root} : 0;
  if (root == 0) return kActionNoItem;
  // The saved key goes to a file of its own for the system to read; the
  // quarantine file stays whole until the key is back.
  const std::string saved = path + kSavedKeySuffix;
  {
    std::unique_ptr<platform::WritableFile> file;
    Error error = platform::CreateTemporaryFile(platform, saved, &file);
    if (error == kOk) error = file->Append(bytes.data(), record.saved_key_size);
    if (error == kOk) error = file->Sync();
    if (error == kOk) error = file->Close();
    if (error != kOk) {
      file.reset();
      platform.DeleteFile(saved);
      return static_cast<int32_t>(error);
    }
  }
  const size_t existing = ExistingPart(platform, root, record.key_path);
  RegKey key = 0;
  uint32_t disposition = 0;
  if (Error error = platform.CreateKey(root, record.key_path, platform::kKeyAllAccess, &key,
                                       &disposition)) {
    platform.DeleteFile(saved);
    return CreateRefused(error);
  }
  // A restore that brings nothing back leaves none of the keys it created.
  const auto undo = [&] {
    if (disposition == platform::kCreatedNewKey) {
      DeleteCreatedKeys(platform, root, record.key_path, existing);
    }
  };
  const Error restored = platform.RestoreKeyFromFile(key, saved);
  platform.CloseKey(key);
  platform.DeleteFile(saved);
  if (restored != kOk) {
    undo();
    return static_cast<int32_t>(restored);
  }
  // Back means holding something: a restore the system reported and did not
  // make leaves the created key empty.
  RegistryKeyHolder check(platform);
  uint32_t subkeys = 0;
  uint32_t values = 0;
  if (check.Open(root, record.key_path, platform::kKeyRead) != kOk ||
      platform.QueryKeyInfo(check.Key(), &subkeys, &values) != kOk ||
      subkeys + values == 0) {
    check.Close();
    undo();
    return kRegistryNotRestored;
  }
  check.Close();
  platform.DeleteFile(path);
  return kActionOk;
}

int32_t RestoreValue(const QuarantineContext& context, const RegistryQuarantineRecord& record,
                     const std::string& path) {
  Platform& platform = context.platform;
  if (record.value_text.empty() || record.value_text[0] == '|') return kActionNoItem;
  const RegistryValueFields fields = SplitRegistryValueText(record.value_text);
  // The root is the trailer's; a value text that names another is a record
  // whose parts disagree.
  const RegKey root =
      platform::RegistryTree::IsPredefinedRoot(record.root) ? RegKey{record.root} : 0;
  if (root == 0 || RootOfText(fields.root_text) != root || fields.key_path.empty()) {
    return kActionNoItem;
  }
  uint32_t type = record.type;
  std::string data = record.data;
  if (record.marker == kStartupValueMarker) {
    type = platform::kRegSz;
    data = fields.data.value_or("");
    data.push_back('\0');
  }
  {
    // A start-up value goes back into its key, which must be there: its
    // record names no key to create. A value's key is created when gone.
    RegKey key = 0;
    const Error opened =
        record.marker == kStartupValueMarker
            ? platform.OpenKey(root, fields.key_path,
                               platform::kKeyQueryValue | platform::kKeySetValue, &key)
            : platform.CreateKey(root, fields.key_path, platform::kKeyAllAccess, &key, nullptr);
    if (opened != kOk) return CreateRefused(opened);
    const Error error = platform.SetValue(key, fields.value_name, type, data.data(),
                                          static_cast<uint32_t>(data.size()));
    platform.CloseKey(key);
    if (error != kOk) return static_cast<int32_t>(error);
  }
  if (!ValueIs(platform, root, fields.key_path, fields.value_name, type, data)) {
    return kRegistryNotRestored;
  }
  platform.DeleteFile(path);
  if (record.marker == kStartupValueMarker && fields.launched_file &&
      !fields.launched_file->empty()) {
    const std::string sealed = path + kLaunchedFileSuffix;
    RestoreFromQuarantine(context, sealed.c_str(), fields.launched_file->c_str());
  }
  return kActionOk;
}

// The current detection, copied under the engine lock.
bool CopyCurrent(ScanEngine& engine, ItemRecord* copy) {
  // The lock is held only for the copy. The registry and file work that follows runs on the copy
  // without it, so it neither blocks the engine nor sees the detection change.
  std::lock_guard<std::recursive_mutex> guard(engine.Lock());
  const ItemRecord* current = engine.Detections().Current();
  if (current == nullptr) return false;
  *copy = *current;
  return true;
}

}  // namespace

// Returns 0 for a number that is not a predefined root, so a text can never pass an arbitrary
// number on as a key handle. Callers must test for 0 before using the result.
RegKey RootOfText(std::string_view root_text) {
  const RegKey value = HexTextValue(root_text);
  return platform::RegistryTree::IsPredefinedRoot(value) ? value : 0;
}

bool IsRegistryValueKind(int32_t object_kind) {
  return object_kind == kStartupValueKind || object_kind == kValueKind;
}

// True for 3, 4, 5, 6 and 8; 7 is not a registry kind.
bool IsRegistryKind(int32_t object_kind) {
  return IsRegistryValueKind(object_kind) || (object_kind >= 4 && object_kind <= 6);
}

// Deletes depth first, since the system refuses to delete a key that still has subkeys. It stops
// at the first error, and subkeys deleted until then stay deleted.
Error DeleteKeyTree(Platform& platform, RegKey parent, const std::string& path) {
  // An empty path would name the parent itself, which may be a predefined root.
  if (path.empty()) return platform::kBadKey;
  RegKey key = 0;
  if (Error error = platform.OpenKey(parent, path,
                                     platform::kKeyEnumerateSubKeys | platform::kDelete, &key)) {
    return error;
  }
  for (;;) {
    std::string subkey;
    // Index 0 is asked for each time because each deleted subkey moves the next one down; counting
    // up would skip every second one. The loop ends because a subkey that cannot be deleted
    // returns its error.
    const Error listed = platform.EnumKeyName(key, 0, &subkey);
    if (listed == platform::kNoMoreItems) break;
    if (listed != kOk) {
      platform.CloseKey(key);
      return listed;
    }
    if (Error error = DeleteKeyTree(platform, key, subkey)) {
      platform.CloseKey(key);
      return error;
    }
  }
  const Error deleted = platform.DeleteKey(parent, path);
  platform.CloseKey(key);
  return deleted;
}

// Any kind other than 3 and 8 is treated as a whole key here; the kind is not checked against
// IsRegistryKind.
int32_t RemoveRegistryItem(const QuarantineContext& context, const ItemRecord& detection) {
  if (!context.ready) return kActionNotReady;
  DetectionTexts texts;
  if (!TextsOf(detection, &texts)) return kActionNoItem;
  const int32_t kind = detection.ObjectKind();
  if (!IsRegistryValueKind(kind)) return RemoveKey(context, texts);
  if (texts.data_text.empty() || texts.data_text[0] == '|') return kActionNoItem;
  return RemoveValue(context, kind, SplitRegistryValueText(texts.data_text));
}

int32_t QuarantineRegistryItem(const QuarantineContext& context, const ItemRecord& detection,
                               const char* quarantine_path) {
  if (!context.ready) return kActionNotReady;
  if (quarantine_path == nullptr) return kActionNoPath;
  DetectionTexts texts;
  if (!TextsOf(detection, &texts)) return kActionNoItem;
  const std::string path(quarantine_path);
  const int32_t kind = detection.ObjectKind();
  if (!IsRegistryValueKind(kind)) return QuarantineKey(context, texts, path);
  if (texts.data_text.empty() || texts.data_text[0] == '|') return kActionNoItem;
  const RegistryValueFields fields = SplitRegistryValueText(texts.data_text);
  // Without a key path the open would land on the root itself, so this is refused before anything
  // is read or written.
  if (fields.key_path.empty()) return kActionNoItem;
  return kind == kStartupValueKind ? QuarantineStartupValue(context, fields, path)
                                   : QuarantineValue(context, fields, texts.data_text, path);
}

int32_t RestoreRegistryItem(const QuarantineContext& context, const char* quarantine_path) {
  if (!context.ready) return kActionNotReady;
  if (quarantine_path == nullptr) return kActionNoPath;
  const std::string path(quarantine_path);
  std::string bytes;
  if (ReadWhole(context.platform, path, &bytes) != kOk) return kActionNoItem;
  RegistryQuarantineRecord record;
  if (!ParseRegistryQuarantine(bytes, bytes.size(), &record)) return kActionNoItem;
  if (record.digest == RegistryQuarantineRecord::Digest::kDiffers) return kActionUnsealFailed;
  if (record.marker == kWholeKeyMarker) return RestoreKey(context, record, bytes, path);
  return RestoreValue(context, record, path);
}

// The state is checked before the detection is copied, so an engine that is not ready answers 4
// even when it has no current detection.
int32_t RemoveCurrentRegistry(ScanEngine& engine) {
  if (engine.State() != kStateReady) return kActionNotReady;
  ItemRecord current;
  if (!CopyCurrent(engine, &current)) return kActionNoItem;
  return RemoveRegistryItem(QuarantineContextOf(engine, false), current);
}

int32_t QuarantineCurrentRegistry(ScanEngine& engine, const char* quarantine_path) {
  if (engine.State() != kStateReady) return kActionNotReady;
  if (quarantine_path == nullptr) return kActionNoPath;
  ItemRecord current;
  if (!CopyCurrent(engine, &current)) return kActionNoItem;
  // Passing false ties readiness to the engine's state alone, so a state that changed since the
  // check above is still caught by the context.
  return QuarantineRegistryItem(QuarantineContextOf(engine, false), current, quarantine_path);
}

// Needs no detection, because the file itself says what to restore. The engine's state is still
// honoured: the context is not ready outside the ready state, and RestoreRegistryItem then refuses
// with 4.
int32_t RestoreRegistryFile(ScanEngine& engine, const char* quarantine_path) {
  return RestoreRegistryItem(QuarantineContextOf(engine, false), quarantine_path);
}

}  // namespace vellum
