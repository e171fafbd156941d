#include "remedy/quarantine_store.h"

#include <memory>
#include <string>

#include "remedy/cookie_row_actions.h"
#include "remedy/remedy_codes.h"
#include "remedy/sealed_copy.h"

namespace vellum {

namespace {

using platform::Error;
using platform::kOk;

constexpr int32_t kNewestLegacyKind = 4;  // Windows NT 4 and everything older
constexpr char kSealingSuffix[] = ".ase";

char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The text before the last separator of `path`, or "" when it holds none.
std::string FolderOf(const std::string& path) {
  const size_t separator = path.find_last_of(platform::PathSeparator());
  return separator == std::string::npos ? std::string() : path.substr(0, separator);
}


// Two paths that name one file by the same text; on Win32 (where the
// separator is "\") file names compare without regard to ASCII case.
bool SamePath(const std::string& a, const std::string& b) {
  if (platform::PathSeparator() != '\\') return a == b;
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  }
  return true;
}

// Seals the file moved to `destination`, deletes the plain file and renames
// the sealed copy over it. The source is where the file goes back to.
int32_t Seal(const QuarantineContext& context, const std::string& source,
             const std::string& destination, platform::MoveMode mode) {
  platform::Platform& platform = context.platform;
  const std::string sealed = destination + kSealingSuffix;
  const std::string folder = FolderOf(destination);

  // The sealed copy, synced with its folder entry, before anything is
  // deleted. Should that fail, the plain file goes back to its place.
  Error error = SealFile(platform, *context.cipher, destination, sealed);
  if (error == kOk) error = platform.SyncFolder(FolderToSync(destination));
  if (error != kOk) {
    platform.DeleteFile(sealed);
    platform.MoveFileNoLinks(destination, source, mode);
    return kActionSealFailed;
  }

  // Normal attributes, so that a read-only, hidden or system file can be
  // deleted; the folder to archive only (a failure is ignored). A file that
  // cannot be deleted goes back with the attributes it came with.
  uint32_t before = 0;
  const bool attributes_known =
      platform.GetAttributesNoLinks(destination, &before) == kOk;
  platform.SetNormalAttributes(destination);
  if (!folder.empty()) platform.SetFolderArchiveOnly(folder);
  if (platform.DeleteFile(destination) != kOk) {
    if (attributes_known) platform.SetAttributesNoLinks(destination, before);
    platform.MoveFileNoLinks(destination, source, mode);
    platform.DeleteFile(sealed);
    return kActionMovedBack;
  }
  // The complete sealed copy stays in destination + ".ase" when it cannot
  // take the destination's name.
  if (platform.MoveFile(sealed, destination, mode) != kOk) return kActionSealFailed;
  platform.SyncFolder(FolderToSync(destination));
  return kActionOk;
}

}  // namespace

std::string FolderToSync(const std::string& path) {
  const size_t separator = path.find_last_of(platform::PathSeparator());
  if (separator == 0) return std::string(1, platform::PathSeparator());
  return FolderOf(path);
}

bool IsServerModulePath(std::string_view path) {
  const size_t dot = path.find_last_of('.');
  const std::string_view extension = dot == std::string_view::npos ? path : path.substr(dot + 1);
  if (extension.size() != 3) return false;
  std::string upper(extension);
  for (char& c : upper) c = UpperAscii(c);
  return upper == "DLL" || upper == "OCX";
}

platform::MoveMode MoveModeOf(int32_t os_kind) {
  return os_kind <= kNewestLegacyKind ? platform::MoveMode::kLegacy
                                      : platform::MoveMode::kReplace;
}

int32_t MoveIntoQuarantine(const QuarantineContext& context, const char* source,
                           const char* destination) {
  if (!context.ready) return kActionNotReady;
  if (source == nullptr || destination == nullptr) return kActionNoPath;
  try {
    const std::string from = source;
    const std::string to = destination;
    // Unregistration comes first, and does not stop the quarantine. The
    // platform runs it outside this process: no code of the detected
    // module runs in the engine.
    bool unregistration_failed = false;
    if (IsServerModulePath(from)) {
      unregistration_failed = context.platform.UnregisterModule(from) != 0;
    }
    if (context.cipher == nullptr) return kActionNoCipher;

    const platform::MoveMode mode = MoveModeOf(context.os_kind);
    // The detected file is moved only when no step of either path is a
    // link; the move's error code otherwise, with the file in its place.
    if (Error error = context.platform.MoveFileNoLinks(from, to, mode)) {
      return static_cast<int32_t>(error);
    }
    const int32_t sealed = Seal(context, from, to, mode);
    if (sealed != kActionOk) return sealed;
    return unregistration_failed ? kActionNotUnregistered : kActionOk;
  } catch (...) {
    return kActionUnexpected;
  }
}

int32_t RestoreFromQuarantine(const QuarantineContext& context,
                              const char* quarantine_path, const char* restore_path) {
  if (!context.ready) return kActionNotReady;
  if (quarantine_path == nullptr || restore_path == nullptr) return kActionNoPath;
  if (context.cipher == nullptr) return kActionNoCipher;
  try {
    platform::Platform& platform = context.platform;
    const std::string quarantined = quarantine_path;
    const std::string restored = restore_path;
    const std::string unsealed = restored + kSealingSuffix;
    // Unsealing into the quarantine file itself would empty it.
    if (SamePath(unsealed, quarantined)) return kActionUnsealFailed;

    std::unique_ptr<platform::ReadableFile> sealed;
    if (platform.OpenForReading(quarantined, &sealed) != kOk) {
      return kActionNoQuarantineFile;
    }
    SealedContent content = SealedContent::kFile;
    if (TellSealedContent(&sealed, &content) != kOk) return kActionUnsealFailed;
    // Rows of a cookie store, by the header the quarantine wrote outside
    // the sealed content, go back into their store and nowhere else.
    if (content == SealedContent::kCookieRows) {
      const int32_t put = PutBackCookieRows(context, *sealed, restored);
      sealed.reset();
      if (put == kActionOk) platform.DeleteFile(quarantined);
      return put;
    }
    Error error = UnsealFile(platform, *context.cipher, *sealed, unsealed);
    sealed.reset();  // closed before anything is moved or deleted
    if (error == kOk) error = platform.MoveFile(unsealed, restored, MoveModeOf(context.os_kind));
    if (error != kOk) {
      platform.DeleteFile(unsealed);
      return kActionUnsealFailed;
    }
    // The quarantine file goes only once the restored file's entry is
    // durable; when that cannot be made sure, both stay.
    if (platform.SyncFolder(FolderToSync(restored)) != kOk) return kActionUnsealFailed;
    // A restore onto the quarantine path has replaced the quarantine file.
    if (!SamePath(quarantined, restored)) platform.DeleteFile(quarantined);
    return kActionOk;
  } catch (...) {
    return kActionUnexpected;
  }
}

}  // namespace vellum
