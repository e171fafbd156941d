// A platform that fails the Nth operation of a chosen kind, or stops dead at
// it as a crash would: from then on every operation that changes something
// fails, and what was written but not synced may be dropped.
//
// Kinds count separately; operations of other kinds pass. Use it with
// MemoryPlatform to show that a sequence of file operations leaves either
// the old or the new state at every possible stop.
#ifndef VELLUM_PLATFORM_TESTING_FAULT_PLATFORM_H_
#define VELLUM_PLATFORM_TESTING_FAULT_PLATFORM_H_

#include <atomic>
#include <string>

#include "platform/testing/forwarding_platform.h"

namespace vellum::platform::testing {

enum class FaultKind {
  kOpenRead,        // OpenForReading
  kRead,            // ReadableFile::Read
  kOpenWrite,       // OpenForWriting
  kWrite,           // WritableFile::Append
  kSync,            // WritableFile::Sync and SyncFolder
  kClose,           // WritableFile::Close
  kMove,            // MoveFile and MoveFileNoLinks
  kDelete,          // DeleteFile and DeleteFileNoLinks
  kRegistry,        // every registry operation (reads count, but not as changes)
  kThread,          // StartThread
  kAttributes,      // SetNormalAttributesNoLinks, SetAttributesNoLinks and
                    // SetFolderArchiveOnly
  kReadAttributes,  // GetAttributesNoLinks
  kCreateFolder,    // CreateFolder
  kUnregister,      // UnregisterModule (a failure returns -4)
  kOpenFolder,      // OpenFolder, FolderHandle::OpenSubfolder and ::List
  kStamp,           // ReadableFile::Stamp
  kFileSize,        // FolderHandle::FileSize and ReadableFile::Size
  kStampByName,     // FolderHandle::StampOf
  kAnyChange,       // every operation that changes a file or the registry
};

class FaultPlatform final : public ForwardingPlatform {
 public:
  explicit FaultPlatform(Platform& target) : ForwardingPlatform(target) {}

  // The `nth` operation of `kind` (1 = the next one) fails with `error`.
  // With `crash`, it and every later change fail: the process is gone.
  void FailAt(FaultKind kind, int nth, Error error = kWriteFault,
              bool crash = false);
  // No fault armed; a crash is over.
  void Reset();
  // Operations of `kind` seen since the last FailAt or Reset.
  int Count(FaultKind kind) const;
  bool Crashed() const { return crashed_.load(); }

  Error OpenForReading(const std::string& path,
                       std::unique_ptr<ReadableFile>* file) override;
  Error OpenForWriting(const std::string& path, WriteMode mode,
                       std::unique_ptr<WritableFile>* file) override;
  // The handle's opens of files count as kOpenRead, their reads as kRead.
  Error OpenFolder(const std::string& folder,
                   std::unique_ptr<FolderHandle>* handle) override;
  Error DeleteFile(const std::string& path) override;
  Error MoveFile(const std::string& from, const std::string& to,
                 MoveMode mode) override;
  Error SetNormalAttributes(const std::string& path) override;
  Error SyncFolder(const std::string& folder) override;
  Error SetFolderArchiveOnly(const std::string& folder) override;
  Error DeleteFileNoLinks(const std::string& path) override;
  Error MoveFileNoLinks(const std::string& from, const std::string& to,
                        MoveMode mode) override;
  Error SetNormalAttributesNoLinks(const std::string& path) override;
  Error GetAttributesNoLinks(const std::string& path, uint32_t* attributes) override;
  Error SetAttributesNoLinks(const std::string& path, uint32_t attributes) override;
  Error CreateFolder(const std::string& path) override;
  int32_t UnregisterModule(const std::string& path) override;
  Error CreateKey(RegKey parent, const std::string& path, uint32_t access,
                  RegKey* key, uint32_t* disposition) override;
  Error OpenKey(RegKey parent, const std::string& path, uint32_t access,
                RegKey* key) override;
  Error SetValue(RegKey key, const std::string& name, uint32_t type,
                 const void* data, uint32_t size) override;
  Error QueryValue(RegKey key, const std::string& name, uint32_t* type,
                   void* data, uint32_t* size) override;
  Error QueryKeyInfo(RegKey key, uint32_t* subkeys, uint32_t* values) override;
  Error EnumValueName(RegKey key, uint32_t index, std::string* name) override;
  Error EnumKeyName(RegKey key, uint32_t index, std::string* name) override;
  Error DeleteValue(RegKey key, const std::string& name) override;
  Error DeleteKey(RegKey parent, const std::string& path) override;
  // Both count as registry changes (kRegistry); they write or read a file
  // besides.
  Error SaveKeyToFile(RegKey key, const std::string& path) override;
  Error RestoreKeyFromFile(RegKey key, const std::string& path) override;
  Error StartThread(std::function<void()> work, int priority,
                    std::unique_ptr<Thread>* thread) override;

  // Counts one operation of `kind`; returns the error it must fail with, or 0.
  Error Check(FaultKind kind);

 private:
  // Check with `changes` saying whether this operation changes something
  // (a registry read is of kind kRegistry but changes nothing).
  Error Check(FaultKind kind, bool changes);
  static constexpr int kKinds = static_cast<int>(FaultKind::kAnyChange) + 1;
  static bool Changes(FaultKind kind);

  std::atomic<int> counts_[kKinds] = {};
  std::atomic<int> armed_kind_{-1};
  std::atomic<int> armed_nth_{0};
  std::atomic<Error> armed_error_{0};
  std::atomic<bool> armed_crash_{false};
  std::atomic<bool> crashed_{false};
  std::atomic<Error> crash_error_{kWriteFault};
};

}  // namespace vellum::platform::testing

#endif  // VELLUM_PLATFORM_TESTING_FAULT_PLATFORM_H_
