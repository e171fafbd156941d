#include "platform/testing/fault_platform.h"

namespace vellum::platform::testing {

namespace {

class FaultReadableFile final : public ReadableFile {
 public:
  FaultReadableFile(FaultPlatform& faults, std::unique_ptr<ReadableFile> file)
      : faults_(faults), file_(std::move(file)) {}
  Error Read(void* buffer, size_t count, size_t* got) override {
    if (Error error = faults_.Check(FaultKind::kRead)) {
      *got = 0;
      return error;
    }
    return file_->Read(buffer, count, got);
  }
  Error Stamp(FileStamp* stamp) override {
    if (Error error = faults_.Check(FaultKind::kStamp)) return error;
    return file_->Stamp(stamp);
  }
  Error Size(uint64_t* size) override {
    if (Error error = faults_.Check(FaultKind::kFileSize)) return error;
    return file_->Size(size);
  }
  bool StampFollowsContent() override { return file_->StampFollowsContent(); }

 private:
  FaultPlatform& faults_;
  std::unique_ptr<ReadableFile> file_;
};

// An injected failure happens before the wrapped file is called, so a failed Append has written
// none of its bytes; partial writes are not simulated. After a crash Append, Sync and Close all
// fail, since their kinds count as changes.
class FaultWritableFile final : public WritableFile {
 public:
  FaultWritableFile(FaultPlatform& faults, std::unique_ptr<WritableFile> file)
      : faults_(faults), file_(std::move(file)) {}
  Error Append(const void* data, size_t count) override {
    if (Error error = faults_.Check(FaultKind::kWrite)) return error;
    return file_->Append(data, count);
  }
  Error Sync() override {
    if (Error error = faults_.Check(FaultKind::kSync)) return error;
    return file_->Sync();
  }
  // On an injected error the wrapped file's Close is not called; the file stays owned by this
  // wrapper until the wrapper is destroyed.
  Error Close() override {
    if (Error error = faults_.Check(FaultKind::kClose)) return error;
    return file_->Close();
  }

 private:
  FaultPlatform& faults_;
  std::unique_ptr<WritableFile> file_;
};

// Carries the faults down a folder tree: subfolders and files opened through it are wrapped in
// turn, and share their counters with the platform's own OpenFolder and OpenForReading.
class FaultFolderHandle final : public FolderHandle {
 public:
  FaultFolderHandle(FaultPlatform& faults, std::unique_ptr<FolderHandle> folder)
      : faults_(faults), folder_(std::move(folder)) {}
  // Listing counts as kOpenFolder, the same kind as opening. With FailAt(kOpenFolder, 2, ...),
  // opening a folder is call 1 and succeeds, and listing it is call 2 and fails. The entries are
  // cleared on that failure so no earlier listing is left in them.
  Error List(std::vector<FolderEntry>* entries) override {
    if (Error error = faults_.Check(FaultKind::kOpenFolder)) {
      entries->clear();
      return error;
    }
    return folder_->List(entries);
  }
  Error FileSize(const std::string& name, uint64_t* size) override {
    if (Error error = faults_.Check(FaultKind::kFileSize)) return error;
    return folder_->FileSize(name, size);
  }
  Error OpenSubfolder(const std::string& name,
                      std::unique_ptr<FolderHandle>* folder) override {
    if (Error error = faults_.Check(FaultKind::kOpenFolder)) return error;
    std::unique_ptr<FolderHandle> opened;
    // The result goes into a local first, so on a failure the caller's pointer is left as it was
    // and no wrapper is ever built around a null handle from a failed open.
    if (Error error = folder_->OpenSubfolder(name, &opened)) return error;
    *folder = std::make_unique<FaultFolderHandle>(faults_, std::move(opened));
    return kOk;
  }
  Error OpenFile(const std::string& name, std::unique_ptr<ReadableFile>* file) override {
    if (Error error = faults_.Check(FaultKind::kOpenRead)) return error;
    std::unique_ptr<ReadableFile> opened;
    if (Error error = folder_->OpenFile(name, &opened)) return error;
    *file = std::make_unique<FaultReadableFile>(faults_, std::move(opened));
    return kOk;
  }
  // Passed straight through: it is not counted and cannot be made to fail.
  Error Volume(const std::string& name, uint64_t* volume) override {
    return folder_->Volume(name, volume);
  }
  Error StampOf(const std::string& name, FileStamp* stamp) override {
    if (Error error = faults_.Check(FaultKind::kStampByName)) return error;
    return folder_->StampOf(name, stamp);
  }

 private:
  FaultPlatform& faults_;
  std::unique_ptr<FolderHandle> folder_;
};

}  // namespace

Error FaultPlatform::OpenFolder(const std::string& folder,
                                std::unique_ptr<FolderHandle>* handle) {
  if (Error error = Check(FaultKind::kOpenFolder)) return error;
  std::unique_ptr<FolderHandle> opened;
  if (Error error = target().OpenFolder(folder, &opened)) return error;
  *handle = std::make_unique<FaultFolderHandle>(*this, std::move(opened));
  return kOk;
}

// Decides which kinds count towards kAnyChange and are refused after a crash. A new kind that
// alters state must be listed here, or it falls to the default and keeps working after a crash.
// kRegistry is listed, so registry calls that only read have to override this answer in Check.
bool FaultPlatform::Changes(FaultKind kind) {
  switch (kind) {
    case FaultKind::kOpenWrite:
    case FaultKind::kWrite:
    case FaultKind::kSync:
    case FaultKind::kClose:
    case FaultKind::kMove:
    case FaultKind::kDelete:
    case FaultKind::kRegistry:
    case FaultKind::kAttributes:
    case FaultKind::kCreateFolder:
    case FaultKind::kUnregister:
      return true;
    default:
      return false;
  }
}

// Arms one fault, replacing any earlier one and ending an earlier crash. Counting restarts at
// zero, so nth is 1-based from this call: FailAt(kWrite, 2, ...) lets the first Append through and
// fails the second. An nth of 0 matches no call, as the first one is already numbered 1.
void FaultPlatform::FailAt(FaultKind kind, int nth, Error error, bool crash) {
  for (auto& count : counts_) count = 0;
  armed_kind_ = static_cast<int>(kind);
  armed_nth_ = nth;
  armed_error_ = error;
  armed_crash_ = crash;
  crashed_ = false;
  crash_error_ = error;
}

// The other armed values can stay as they are, because Check does not read them while armed_kind_
// is negative and crashed_ is false.
void FaultPlatform::Reset() {
  for (auto& count : counts_) count = 0;
  armed_kind_ = -1;
  crashed_ = false;
}

// Calls seen since the last FailAt or Reset, including those that were failed. Count(kAnyChange)
// after an undisturbed run gives the range of nth values that reaches each change in that run.
int FaultPlatform::Count(FaultKind kind) const {
  return counts_[static_cast<int>(kind)].load();
}

Error FaultPlatform::Check(FaultKind kind) { return Check(kind, Changes(kind)); }

// Counts the call, then picks the outcome. The caller states whether it is a change because
// kRegistry covers both reads and writes.
Error FaultPlatform::Check(FaultKind kind, bool changes) {
  const int seen = ++counts_[static_cast<int>(kind)];
  int seen_as_change = 0;
  if (changes) seen_as_change = ++counts_[static_cast<int>(FaultKind::kAnyChange)];
  // Tested after the counters are raised, so calls refused after a crash still show up in Count.
  // Reads return kOk here, which lets a test inspect what the crash left behind.
  if (crashed_.load()) return changes ? crash_error_.load() : kOk;
  const int armed = armed_kind_.load();
  if (armed < 0) return kOk;
  // A fault matches either the call's own kind or, for kAnyChange, its place among changes of
  // every kind. With kAnyChange and nth 3, an open for writing is 1, an Append is 2 and a Sync is
  // 3 and fails; a Read in between does not move the count.
  const bool hit =
      (armed == static_cast<int>(kind) && seen == armed_nth_.load()) ||
      (armed == static_cast<int>(FaultKind::kAnyChange) && changes &&
       seen_as_change == armed_nth_.load());
  if (!hit) return kOk;
  if (armed_crash_.load()) crashed_ = true;
  // Disarming makes the fault one-shot: without a crash, a retry of the same call goes through.
  armed_kind_ = -1;
  return armed_error_.load();
}

Error FaultPlatform::OpenForReading(const std::string& path,
                                    std::unique_ptr<ReadableFile>* file) {
  if (Error error = Check(FaultKind::kOpenRead)) return error;
  std::unique_ptr<ReadableFile> opened;
  if (Error error = target().OpenForReading(path, &opened)) return error;
  *file = std::make_unique<FaultReadableFile>(*this, std::move(opened));
  return kOk;
}

Error FaultPlatform::OpenForWriting(const std::string& path, WriteMode mode,
                                    std::unique_ptr<WritableFile>* file) {
  if (Error error = Check(FaultKind::kOpenWrite)) return error;
  std::unique_ptr<WritableFile> opened;
  if (Error error = target().OpenForWriting(path, mode, &opened)) return error;
  *file = std::make_unique<FaultWritableFile>(*this, std::move(opened));
  return kOk;
}

Error FaultPlatform::DeleteFile(const std::string& path) {
  if (Error error = Check(FaultKind::kDelete)) return error;
  return target().DeleteFile(path);
}

Error FaultPlatform::MoveFile(const std::string& from, const std::string& to,
                              MoveMode mode) {
  if (Error error = Check(FaultKind::kMove)) return error;
  return target().MoveFile(from, to, mode);
}

// Unlike SetNormalAttributesNoLinks, this is neither counted nor armable, so it does not shift the
// nth of other changes; it still fails once a crash has happened.
Error FaultPlatform::SetNormalAttributes(const std::string& path) {
  if (crashed_.load()) return crash_error_.load();
  return target().SetNormalAttributes(path);
}

// Shares kSync with the files' Sync, so syncing a file and then its folder are calls 1 and 2 of
// that kind.
Error FaultPlatform::SyncFolder(const std::string& folder) {
  if (Error error = Check(FaultKind::kSync)) return error;
  return target().SyncFolder(folder);
}

Error FaultPlatform::SetFolderArchiveOnly(const std::string& folder) {
  if (Error error = Check(FaultKind::kAttributes)) return error;
  return target().SetFolderArchiveOnly(folder);
}

Error FaultPlatform::DeleteFileNoLinks(const std::string& path) {
  if (Error error = Check(FaultKind::kDelete)) return error;
  return target().DeleteFileNoLinks(path);
}

Error FaultPlatform::MoveFileNoLinks(const std::string& from,
                                     const std::string& to, MoveMode mode) {
  if (Error error = Check(FaultKind::kMove)) return error;
  return target().MoveFileNoLinks(from, to, mode);
}

Error FaultPlatform::SetNormalAttributesNoLinks(const std::string& path) {
  if (Error error = Check(FaultKind::kAttributes)) return error;
  return target().SetNormalAttributesNoLinks(path);
}

Error FaultPlatform::GetAttributesNoLinks(const std::string& path, uint32_t* attributes) {
  if (Error error = Check(FaultKind::kReadAttributes)) return error;
  return target().GetAttributesNoLinks(path, attributes);
}

Error FaultPlatform::SetAttributesNoLinks(const std::string& path, uint32_t attributes) {
  if (Error error = Check(FaultKind::kAttributes)) return error;
  return target().SetAttributesNoLinks(path, attributes);
}

Error FaultPlatform::CreateFolder(const std::string& path) {
  if (Error error = Check(FaultKind::kCreateFolder)) return error;
  return target().CreateFolder(path);
}

// The result is not an Error, so an injected fault of any value is reported as -4 and the armed
// error itself is not passed on.
int32_t FaultPlatform::UnregisterModule(const std::string& path) {
  if (Check(FaultKind::kUnregister) != kOk) return -4;
  return target().UnregisterModule(path);
}

// Counts as a change even when the key already exists and would merely be opened, because the
// check runs before the target is asked.
Error FaultPlatform::CreateKey(RegKey parent, const std::string& path,
                               uint32_t access, RegKey* key,
                               uint32_t* disposition) {
  if (Error error = Check(FaultKind::kRegistry)) return error;
  return target().CreateKey(parent, path, access, key, disposition);
}

Error FaultPlatform::OpenKey(RegKey parent, const std::string& path,
                             uint32_t access, RegKey* key) {
  // Passing false keeps registry reads out of kAnyChange and working after a crash. They still
  // advance the kRegistry counter: with kRegistry and nth 2, an OpenKey followed by a SetValue
  // fails the SetValue.
  if (Error error = Check(FaultKind::kRegistry, false)) return error;
  return target().OpenKey(parent, path, access, key);
}

Error FaultPlatform::SetValue(RegKey key, const std::string& name,
                              uint32_t type, const void* data, uint32_t size) {
  if (Error error = Check(FaultKind::kRegistry)) return error;
  return target().SetValue(key, name, type, data, size);
}

Error FaultPlatform::QueryValue(RegKey key, const std::string& name,
                                uint32_t* type, void* data, uint32_t* size) {
  if (Error error = Check(FaultKind::kRegistry, false)) return error;
  return target().QueryValue(key, name, type, data, size);
}

Error FaultPlatform::QueryKeyInfo(RegKey key, uint32_t* subkeys,
                                  uint32_t* values) {
  if (Error error = Check(FaultKind::kRegistry, false)) return error;
  return target().QueryKeyInfo(key, subkeys, values);
}

Error FaultPlatform::EnumValueName(RegKey key, uint32_t index,
                                   std::string* name) {
  if (Error error = Check(FaultKind::kRegistry, false)) return error;
  return target().EnumValueName(key, index, name);
}

Error FaultPlatform::EnumKeyName(RegKey key, uint32_t index, std::string* name) {
  if (Error error = Check(FaultKind::kRegistry, false)) return error;
  return target().EnumKeyName(key, index, name);
}

Error FaultPlatform::DeleteValue(RegKey key, const std::string& name) {
  if (Error error = Check(FaultKind::kRegistry)) return error;
  return target().DeleteValue(key, name);
}

Error FaultPlatform::DeleteKey(RegKey parent, const std::string& path) {
  if (Error error = Check(FaultKind::kRegistry)) return error;
  return target().DeleteKey(parent, path);
}

// Counted as a registry change, so it is refused after a crash although the key itself is not
// altered.
Error FaultPlatform::SaveKeyToFile(RegKey key, const std::string& path) {
  if (Error error = Check(FaultKind::kRegistry)) return error;
  return target().SaveKeyToFile(key, path);
}

Error FaultPlatform::RestoreKeyFromFile(RegKey key, const std::string& path) {
  if (Error error = Check(FaultKind::kRegistry)) return error;
  return target().RestoreKeyFromFile(key, path);
}

Error FaultPlatform::StartThread(std::function<void()> work, int priority,
                                 std::unique_ptr<Thread>* thread) {
  // Checked before the work is moved on, so on an injected failure it never runs. kThread is not a
  // change, which means threads can still be started after a crash.
  if (Error error = Check(FaultKind::kThread)) return error;
  return target().StartThread(std::move(work), priority, thread);
}

}  // namespace vellum::platform::testing
