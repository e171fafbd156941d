/*
 * Keeps files, folders, processes, cookie stores and a registry in memory, so that code written
 * against the platform interface can run in tests. Calls made by a test set up contents, refusals,
 * links, crashes and process changes; the platform calls then consult that state and answer with
 * the matching error codes. One non-recursive mutex guards the maps: helpers ending in Locked, and
 * RefuseChange, need it held, while a public method has to let go of it before it calls another
 * that locks. File, folder and process handles hold a reference to the platform plus a path or id,
 * not the data, so the platform has to outlive them and they see later changes.
 */
#include "platform/testing/memory_platform.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/bstr.h"
#include "platform/registry/registry_key_file.h"
#include "platform/utf8_to_wide.h"

namespace vellum::platform::testing {

namespace {

// Reads by path and offset instead of from a snapshot, so bytes appended after the open are seen,
// and a file deleted or moved away makes the next read fail. A file put at the same path later is
// read from the current offset on.
class MemoryReadableFile final : public ReadableFile {
 public:
  MemoryReadableFile(MemoryPlatform& platform, std::string path)
      : platform_(platform), path_(std::move(path)) {}
  // At the end of the content this gives kOk with *got at 0, so a caller tells the end from a
  // fault by the return value. With 10 bytes of content and a count of 4, successive calls give 4,
  // 4, 2 and then 0 bytes.
  Error Read(void* buffer, size_t count, size_t* got) override {
    if (!platform_.ReadAt(path_, offset_, buffer, count, got)) {
      *got = 0;
      return kReadFault;  // the file was deleted under the reader
    }
    // The offset moves by what was delivered, not by what was asked for, so a short read at the
    // end does not skip bytes appended later.
    offset_ += *got;
    return kOk;
  }
  Error Stamp(FileStamp* stamp) override { return platform_.StampOf(path_, stamp); }
  Error Size(uint64_t* size) override { return platform_.FileSize(path_, size); }
  bool StampFollowsContent() override { return platform_.StampFollowsContent(path_); }

 private:
  MemoryPlatform& platform_;
  std::string path_;
  uint64_t offset_ = 0;
};

// Each open writer counts once in the platform's writers_ for its path, and closed_ makes sure
// that the count is given back once, whether by Close or by the destructor. While the count is
// above zero, StampFollowsContent answers false for the path.
class MemoryWritableFile final : public WritableFile {
 public:
  // Made with the platform's count of writers of `path` already raised.
  MemoryWritableFile(MemoryPlatform& platform, std::string path)
      : platform_(platform), path_(std::move(path)) {}
  ~MemoryWritableFile() override {
    if (!closed_) platform_.ReleaseWriter(path_);
  }
  // Gives kOk even if the file was deleted since the open, because Write then drops the bytes
  // without a report. A closed handle is the one failure seen here.
  Error Append(const void* data, size_t count) override {
    if (closed_) return kInvalidHandle;
    platform_.Write(path_, data, count);
    return kOk;
  }
  Error Sync() override {
    if (closed_) return kInvalidHandle;
    platform_.Sync(path_);
    return kOk;
  }
  // Does not sync: bytes appended since the last Sync are still lost in SimulateCrash after a
  // successful Close.
  Error Close() override {
    if (closed_) return kInvalidHandle;
    closed_ = true;
    platform_.ReleaseWriter(path_);
    return kOk;
  }

 private:
  MemoryPlatform& platform_;
  std::string path_;
  bool closed_ = false;
};

class MemoryThread final : public Thread {
 public:
  explicit MemoryThread(std::thread thread) : thread_(std::move(thread)) {}
  // A std::thread destroyed while joinable ends the program, so a thread nobody joined is detached
  // and runs on by itself. Whatever its work refers to must then outlive it.
  ~MemoryThread() override {
    if (thread_.joinable()) thread_.detach();
  }
  void Join() override {
    // A thread that joined itself would wait for its own end, so a call from the thread itself
    // does nothing. A second Join does nothing either, as the thread is no longer joinable.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) {
      thread_.join();
    }
  }
  bool IsCurrent() const override {
    // After a join or detach get_id() gives the id that stands for no thread, which equals that of
    // no running thread, so the answer is then false.
    return thread_.get_id() == std::this_thread::get_id();
  }

 private:
  std::thread thread_;
};

}  // namespace

// The empty path is the folder of relative names without a separator. Being an entry of folders_,
// it makes Exists("") true, and ListFolder has to skip it.
MemoryPlatform::MemoryPlatform() { folders_.insert(""); }
MemoryPlatform::~MemoryPlatform() = default;

namespace {

// The root of absolute paths: a lone separator ("/" on POSIX), which always
// exists, like the empty folder of relative paths.
bool IsSeparatorRoot(const std::string& folder) {
  return folder.size() == 1 && folder[0] == PathSeparator();
}

// `path` without its folder and the separator after it.
std::string NameIn(const std::string& folder, const std::string& path) {
  if (folder.empty()) return path;
  // A folder that ends in the separator, such as the root "/", already includes it: "/x" in "/" is
  // cut at 1 and gives "x". "a/b" in "a" is cut at 2, past the separator, and gives "b".
  return path.substr(folder.size() + (folder.back() == PathSeparator() ? 0 : 1));
}

// `folder` joined with `name` by one separator.
std::string Joined(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  if (folder.back() == PathSeparator()) return folder + name;
  return folder + PathSeparator() + name;
}

}  // namespace

// Gives "a" for "a/b", "" for "a" and "/" for "/x". Each step shortens the path until it is empty,
// and the loops that climb from a path to its ancestors rely on that to end.
std::string MemoryPlatform::FolderOf(const std::string& path) {
  const size_t separator = path.find_last_of(PathSeparator());
  if (separator == std::string::npos) return "";
  // "/x" lies in the root "/"; "/" itself in nothing.
  if (separator == 0 && path.size() > 1) return path.substr(0, 1);
  return path.substr(0, separator);
}

// The empty folder and the separator root count as present without a lookup; other folders need an
// entry in folders_. Needs mutex_ held.
bool MemoryPlatform::FolderExistsLocked(const std::string& folder) const {
  return folder.empty() || IsSeparatorRoot(folder) || folders_.count(folder) != 0;
}

// Adds the folder and its missing ancestors, from the deepest up. The climb stops at the first one
// already present, which is enough because a folder is only entered when its parent exists or is
// entered with it: CreateFolder and MoveFolderLocked check the parent first. For "a/b/c" with "a"
// present, it adds "a/b/c" and "a/b" and stops at "a". Needs mutex_ held.
void MemoryPlatform::MakeFolderLocked(const std::string& path) {
  std::string folder = path;
  while (!folder.empty() && !IsSeparatorRoot(folder) && folders_.insert(folder).second) {
    folder = FolderOf(folder);
  }
}

// Puts the file in place as if it had long been on disk: missing parent folders are made, and
// write refusals are not consulted. An existing entry is replaced as a whole, so its serial,
// attributes and counters go with it and the path then names a different file.
void MemoryPlatform::PutFile(const std::string& path, std::string bytes) {
  std::lock_guard<std::mutex> guard(mutex_);
  MakeFolderLocked(FolderOf(path));
  // The bytes go in both as the current content and as the synced copy, so the file survives
  // SimulateCrash without a Sync.
  files_[path] = FileData{bytes, bytes};
}

// Returns the current content, including bytes not yet synced, and nullopt for a missing file,
// which keeps it apart from an empty one. Refusals and read counts are not involved.
std::optional<std::string> MemoryPlatform::GetFile(const std::string& path) const {
  std::lock_guard<std::mutex> guard(mutex_);
  auto it = files_.find(path);
  if (it == files_.end()) return std::nullopt;
  return it->second.content;
}

bool MemoryPlatform::Exists(const std::string& path) const {
  std::lock_guard<std::mutex> guard(mutex_);
  return files_.count(path) != 0 || folders_.count(path) != 0;
}

void MemoryPlatform::MakeFolder(const std::string& path) {
  std::lock_guard<std::mutex> guard(mutex_);
  MakeFolderLocked(path);
}

std::vector<std::string> MemoryPlatform::Files() const {
  std::lock_guard<std::mutex> guard(mutex_);
  std::vector<std::string> paths;
  for (const auto& [path, data] : files_) paths.push_back(path);
  return paths;
}

// An error other than kOk stays in force for the path until it is lifted by passing kOk; the file
// need not exist. The refusals for writes, stamps, sizes, listings, process opens and cookie
// stores work the same way. This one is met by OpenForReading and StampByName, not by readers
// already open.
void MemoryPlatform::RefuseRead(const std::string& path, Error error) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (error == kOk) refuse_read_.erase(path); else refuse_read_[path] = error;
}

void MemoryPlatform::RefuseWrite(const std::string& path, Error error) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (error == kOk) refuse_write_.erase(path); else refuse_write_[path] = error;
}

// Takes each file back to its last synced content, and removes a file that was never synced. Take
// a synced "abc" that is truncated and gets "x" appended: without another Sync it is "abc" again
// afterwards. Folders, moves and deletions are kept, as they count as durable at once.
void MemoryPlatform::SimulateCrash() {
  std::lock_guard<std::mutex> guard(mutex_);
  for (auto it = files_.begin(); it != files_.end();) {
    if (!it->second.synced) {
      it = files_.erase(it);
    } else {
      it->second.content = *it->second.synced;
      ++it;
    }
  }
}

// Records, at the time of the call, which file stands behind each module path; HandleModules later
// compares against that to tell whether the file was replaced. Adding an id again takes over the
// entry with a new generation, so handles to the earlier process see it as gone.
void MemoryPlatform::AddProcess(uint32_t id, std::vector<std::string> modules) {
  std::lock_guard<std::mutex> guard(mutex_);
  ProcessEntry entry;
  // identities runs parallel to modules, with nullopt for a path that has no file, so an index is
  // valid in both. The paths have to be read here, before the list is moved into the entry.
  for (const std::string& path : modules) entry.identities.push_back(IdentityLocked(path));
  entry.modules = std::move(modules);
  entry.generation = next_generation_++;
  processes_[id] = std::move(entry);
}

// The process ends by itself: unlike HandleTerminate, this leaves no record in terminated_.
void MemoryPlatform::EndProcess(uint32_t id) {
  std::lock_guard<std::mutex> guard(mutex_);
  processes_.erase(id);
}

// Has no effect for an unknown id, and AddProcess builds a fresh entry, so call this after the
// process was added.
void MemoryPlatform::SetIgnoresTerminate(uint32_t id, bool ignores) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (auto it = processes_.find(id); it != processes_.end()) {
    it->second.ignores_terminate = ignores;
  }
}

void MemoryPlatform::RefuseOpenProcess(uint32_t id, Error error) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (error == kOk) {
    refuse_open_process_.erase(id);
  } else {
    refuse_open_process_[id] = error;
  }
}

bool MemoryPlatform::ProcessRunning(uint32_t id) const {
  std::lock_guard<std::mutex> guard(mutex_);
  return processes_.count(id) != 0;
}

std::vector<uint32_t> MemoryPlatform::TerminatedProcesses() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return terminated_;
}

int MemoryPlatform::ReadOpens(const std::string& path) const {
  std::lock_guard<std::mutex> guard(mutex_);
  auto it = read_opens_.find(path);
  return it == read_opens_.end() ? 0 : it->second;
}

// Builds the identity from the file's serial, its size and its writes counter, which serves as the
// modified time. The serial is part of the file's entry, so it follows the file through a move,
// while a file deleted and made again gets another one. Needs mutex_ held; a missing file gives
// nullopt.
std::optional<FileIdentity> MemoryPlatform::IdentityLocked(const std::string& path) {
  auto it = files_.find(path);
  if (it == files_.end()) return std::nullopt;
  // 0 means that no serial was given yet. Numbers are handed out at the first question, so their
  // order is that of the questions, not of the files' creation.
  if (it->second.serial == 0) it->second.serial = next_serial_++;
  FileIdentity identity;
  identity.volume = 1;
  identity.index = it->second.serial;
  const auto listed = listed_sizes_.find(path);
  // A size set with SetListedSize wins over the real length here, in FileSize and in ListFolder,
  // so the three agree. Reads still deliver the real content.
  identity.size = listed != listed_sizes_.end() ? listed->second : it->second.content.size();
  identity.modified = it->second.writes;
  return identity;
}

Error MemoryPlatform::GetFileIdentity(const std::string& path, FileIdentity* identity) {
  std::lock_guard<std::mutex> guard(mutex_);
  const std::optional<FileIdentity> found = IdentityLocked(path);
  // kPathNotFound means that the parent folder is missing too, kFileNotFound that only the last
  // name is. The other lookups by path that draw this distinction do it the same way.
  if (!found) return FolderExistsLocked(FolderOf(path)) ? kFileNotFound : kPathNotFound;
  *identity = *found;
  return kOk;
}

Error MemoryPlatform::StampOf(const std::string& path, FileStamp* stamp) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (auto refused = refuse_stamp_.find(path); refused != refuse_stamp_.end()) {
    return refused->second;
  }
  const std::optional<FileIdentity> found = IdentityLocked(path);
  if (!found) return kReadFault;  // deleted under the reader
  stamp->volume = found->volume;
  stamp->index = found->index;
  stamp->size = found->size;
  stamp->modified = found->modified;
  // at() cannot throw here, because IdentityLocked has just found the path under the same lock.
  stamp->changed = files_.at(path).changes;
  return kOk;
}

// Answers by name without an open, so read_opens_ does not count it. The checks run in a block of
// their own, because StampOf takes mutex_ itself and a second lock on the same thread would
// deadlock. A file deleted between the two gives StampOf's kReadFault.
Error MemoryPlatform::StampByName(const std::string& path, FileStamp* stamp) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!stamps_by_name_on_) return kCallNotImplemented;
    // A file whose opens are refused is refused here too, as on POSIX
    // where what refuses a reader moves the file's change time.
    if (auto refused = refuse_read_.find(path); refused != refuse_read_.end()) {
      return refused->second;
    }
    if (files_.count(path) == 0) {
      if (folders_.count(path) != 0) return kAccessDenied;
      return kFileNotFound;
    }
    // Only the kFileSystem kind makes the stamp unavailable by name. Other kinds still give a
    // stamp, and StampFollowsContent tells the caller not to rely on it.
    if (auto how = unfollowed_.find(path);
        how != unfollowed_.end() && how->second == Unfollowed::kFileSystem) {
      return kCallNotImplemented;
    }
  }
  return StampOf(path, stamp);
}

// Overwrites the counter that serves as modified time, in either direction, but moves the change
// counter on. Setting an old time back therefore still shows in the stamp's changed field. The
// next Write counts on from the value set here.
void MemoryPlatform::SetModifiedTime(const std::string& path, int64_t modified) {
  std::lock_guard<std::mutex> guard(mutex_);
  auto it = files_.find(path);
  if (it == files_.end()) return;
  it->second.writes = modified;
  ++it->second.changes;
}

void MemoryPlatform::SetUnfollowed(const std::string& path, Unfollowed how) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (how == Unfollowed::kNone) {
    unfollowed_.erase(path);
  } else {
    unfollowed_[path] = how;
  }
}

void MemoryPlatform::ReleaseWriter(const std::string& path) {
  std::lock_guard<std::mutex> guard(mutex_);
  // The entry is erased at zero because StampFollowsContent tests whether the path is present, not
  // its count. With two writers open, the first release leaves 1 and the second removes the entry.
  if (--writers_[path] <= 0) writers_.erase(path);
}

bool MemoryPlatform::StampFollowsContent(const std::string& path) const {
  std::lock_guard<std::mutex> guard(mutex_);
  return unfollowed_.count(path) == 0 && writers_.count(path) == 0;
}

// Swaps the bytes without touching either counter, so a stamp taken before equals one taken after.
// The length has to match, as the size is part of the stamp; a missing file or another length
// leaves everything as it was.
void MemoryPlatform::RewriteKeepingStamp(const std::string& path, std::string bytes) {
  std::lock_guard<std::mutex> guard(mutex_);
  auto it = files_.find(path);
  if (it == files_.end() || it->second.content.size() != bytes.size()) return;
  it->second.content = bytes;
  it->second.synced = std::move(bytes);
}

void MemoryPlatform::RefuseStamp(const std::string& path, Error error) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (error == kOk) {
    refuse_stamp_.erase(path);
  } else {
    refuse_stamp_[path] = error;
  }
}

// The id alone is not enough, since AddProcess may have used it again. A handle opened at
// generation 3 is dead once the id belongs to generation 4.
bool MemoryPlatform::HandleAlive(uint32_t id, uint64_t generation) const {
  std::lock_guard<std::mutex> guard(mutex_);
  auto it = processes_.find(id);
  return it != processes_.end() && it->second.generation == generation;
}

// Compares the file recorded by AddProcess with what the path holds now. The list is cleared
// first, so a handle to a process that has ended gives kAccessDenied and an empty list.
Error MemoryPlatform::HandleModules(uint32_t id, uint64_t generation,
                                    std::vector<ProcessModule>* modules) {
  std::lock_guard<std::mutex> guard(mutex_);
  modules->clear();
  auto it = processes_.find(id);
  if (it == processes_.end() || it->second.generation != generation) return kAccessDenied;
  const ProcessEntry& entry = it->second;
  for (size_t i = 0; i < entry.modules.size(); ++i) {
    ProcessModule module;
    module.path = entry.modules[i];
    const std::optional<FileIdentity>& mapped = entry.identities[i];
    module.identity_known = mapped.has_value();
    if (mapped) module.identity = *mapped;
    const std::optional<FileIdentity> now = IdentityLocked(module.path);
    // Replaced also covers a module that had no file when the process was added, even if one has
    // appeared since, and one whose file is now gone.
    module.replaced = !mapped || !now || !now->SameFile(*mapped);
    // For the same file the present identity is given, so size and modified time are current. For
    // a replaced one the identity stays that of the file recorded at the start, if there was one.
    if (!module.replaced) module.identity = *now;
    modules->push_back(std::move(module));
  }
  return kOk;
}

Error MemoryPlatform::HandleTerminate(uint32_t id, uint64_t generation) {
  std::lock_guard<std::mutex> guard(mutex_);
  auto it = processes_.find(id);
  if (it == processes_.end() || it->second.generation != generation) return kAccessDenied;
  // Reports success although the process goes on, and records nothing in terminated_. Only a look
  // at ExitCode or ProcessRunning shows that it is still there.
  if (it->second.ignores_terminate) return kOk;
  processes_.erase(it);
  terminated_.push_back(id);
  return kOk;
}

namespace {

// Names the process by id and generation, so a handle kept past the end of its process does not
// act on a later one with the same id.
class MemoryProcess final : public ProcessHandle {
 public:
  MemoryProcess(MemoryPlatform& platform, uint32_t id, uint64_t generation)
      : platform_(platform), id_(id), generation_(generation) {}
  Error ListModules(std::vector<ProcessModule>* modules) override {
    return platform_.HandleModules(id_, generation_, modules);
  }
  Error OpenModule(const ProcessModule& module,
                   std::unique_ptr<ReadableFile>* file) override {
    // The path now leads to another file or to none, so opening it would give the wrong bytes. The
    // flag is the one from the listing passed in; it is not worked out again here.
    if (module.replaced) return kFileNotFound;
    return platform_.OpenForReading(module.path, file);
  }
  Error Terminate(uint32_t /*exit_code*/) override {
    return platform_.HandleTerminate(id_, generation_);
  }
  // An ended process gives 0 however it ended, since the code passed to Terminate is not kept. The
  // call itself succeeds either way.
  Error ExitCode(uint32_t* code) override {
    *code = platform_.HandleAlive(id_, generation_) ? kStillActive : 0;
    return kOk;
  }

 private:
  MemoryPlatform& platform_;
  uint32_t id_;
  uint64_t generation_;
};

}  // namespace

// A refusal is checked before the id is looked up, so it also applies to an id with no process.
// The access mask plays no part in the result.
Error MemoryPlatform::OpenProcess(uint32_t id, uint32_t /*access*/,
                                  std::unique_ptr<ProcessHandle>* process) {
  uint64_t generation = 0;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (auto refused = refuse_open_process_.find(id); refused != refuse_open_process_.end()) {
      return refused->second;
    }
    auto it = processes_.find(id);
    if (it == processes_.end()) return kInvalidParameter;
    generation = it->second.generation;
  }
  *process = std::make_unique<MemoryProcess>(*this, id, generation);
  return kOk;
}

std::vector<std::string> MemoryPlatform::EnabledPrivileges() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return privileges_;
}

// Bytes go to the end of the content, whichever writer sends them, so two writers on one path
// interleave in the order of their calls. The synced copy stays behind until Sync, and both
// counters move even for a count of 0.
void MemoryPlatform::Write(const std::string& path, const void* data, size_t count) {
  std::lock_guard<std::mutex> guard(mutex_);
  auto it = files_.find(path);
  if (it == files_.end()) return;  // deleted while open: the bytes go nowhere
  it->second.content.append(static_cast<const char*>(data), count);
  ++it->second.writes;
  ++it->second.changes;
}

void MemoryPlatform::Sync(const std::string& path) {
  std::lock_guard<std::mutex> guard(mutex_);
  auto it = files_.find(path);
  if (it != files_.end()) it->second.synced = it->second.content;
}

// Copies what is there from the offset on, up to count bytes, and gives false only for a missing
// file.
bool MemoryPlatform::ReadAt(const std::string& path, uint64_t offset,
                            void* buffer, size_t count, size_t* got) const {
  std::lock_guard<std::mutex> guard(mutex_);
  auto it = files_.find(path);
  if (it == files_.end()) return false;
  const std::string& content = it->second.content;
  // An offset past the end, possible if the content has shrunk, is drawn back to the end. Without
  // this, the subtraction below would wrap round to a huge length. With 5 bytes of content and an
  // offset of 8, start is 5 and nothing is copied.
  const size_t start = static_cast<size_t>(std::min<uint64_t>(offset, content.size()));
  *got = std::min(count, content.size() - start);
  std::memcpy(buffer, content.data() + start, *got);
  return true;
}

Error MemoryPlatform::OpenForReading(const std::string& path,
                                     std::unique_ptr<ReadableFile>* file) {
  std::lock_guard<std::mutex> guard(mutex_);
  // Counts the attempt before anything is checked, so refused opens and opens of missing files are
  // included in ReadOpens.
  ++read_opens_[path];
  if (auto refused = refuse_read_.find(path); refused != refuse_read_.end()) {
    return refused->second;
  }
  if (files_.count(path) == 0) {
    if (folders_.count(path) != 0) return kAccessDenied;
    return FolderExistsLocked(FolderOf(path)) ? kFileNotFound : kPathNotFound;
  }
  *file = std::make_unique<MemoryReadableFile>(*this, path);
  return kOk;
}

Error MemoryPlatform::OpenForWriting(const std::string& path, WriteMode mode,
                                     std::unique_ptr<WritableFile>* file) {
  // A file this one replaces in *file is released after the mutex.
  std::unique_ptr<WritableFile> opened;
  const Error error = OpenWriter(path, mode, &opened);
  if (error == kOk) *file = std::move(opened);
  return error;
}

// The order of the checks decides which error wins: a refusal first, then a missing parent folder,
// then a taken name. The target of the new handle must not own a writer yet, as this runs under
// the lock.
Error MemoryPlatform::OpenWriter(const std::string& path, WriteMode mode,
                                       std::unique_ptr<WritableFile>* file) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (auto refused = refuse_write_.find(path); refused != refuse_write_.end()) {
    return refused->second;
  }
  if (!FolderExistsLocked(FolderOf(path))) return kPathNotFound;
  // A name marked as a link holds an entry even without a file behind it
  // (a link that leads nowhere), and so does a folder: kCreateNew never
  // goes through either.
  if (mode == WriteMode::kCreateNew && (links_.count(path) != 0 || folders_.count(path) != 0)) {
    return kFileExists;
  }
  if (folders_.count(path) != 0) return kAccessDenied;
  auto it = files_.find(path);
  if (it != files_.end()) {
    if (mode == WriteMode::kCreateNew) return kFileExists;
    // Only the current content is emptied. The synced copy stays, so a crash before the next Sync
    // brings the old bytes back. Modes other than kTruncate and kCreateNew keep the content, and
    // writes go on at its end.
    if (mode == WriteMode::kTruncate) it->second.content.clear();
  } else {
    // A new entry has no synced copy, so a crash before the first Sync removes the file
    // altogether.
    files_[path] = FileData{};
  }
  // Raised under the same lock that made or found the file, so no other thread sees the open file
  // without its writer counted. The handle built next takes over the duty to release it.
  ++writers_[path];
  *file = std::make_unique<MemoryWritableFile>(*this, path);
  return kOk;
}

// Neither counts the question nor consults refuse_size_; both belong to QueryFileSize, through
// which folder handles ask.
Error MemoryPlatform::FileSize(const std::string& path, uint64_t* size) {
  std::lock_guard<std::mutex> guard(mutex_);
  auto it = files_.find(path);
  if (it == files_.end()) {
    return FolderExistsLocked(FolderOf(path)) ? kFileNotFound : kPathNotFound;
  }
  const auto listed = listed_sizes_.find(path);
  *size = listed != listed_sizes_.end() ? listed->second : it->second.content.size();
  return kOk;
}

Error MemoryPlatform::DeleteFile(const std::string& path) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (folders_.count(path) != 0) return kAccessDenied;
  auto it = files_.find(path);
  if (it == files_.end()) {
    // A link that leads nowhere is deleted itself.
    if (links_.erase(path) != 0) return kOk;
    return FolderExistsLocked(FolderOf(path)) ? kFileNotFound : kPathNotFound;
  }
  // The read-only bit stops a delete and nothing else: writing and moving do not look at it.
  if ((it->second.attributes & kReadOnly) != 0) return kAccessDenied;
  files_.erase(it);
  links_.erase(path);  // deleting a link deletes the link, not its target
  return kOk;
}

// Moves the whole entry, so serial, attributes, counters and synced copy go along and the file
// keeps its identity under the new name. Refusals and listed sizes are kept by path and stay with
// the old one. A path that names a folder is handed to MoveFolderLocked under the same lock.
Error MemoryPlatform::MoveFile(const std::string& from, const std::string& to,
                               MoveMode mode) {
  std::lock_guard<std::mutex> guard(mutex_);
  auto source = files_.find(from);
  if (source == files_.end()) {
    if (!from.empty() && folders_.count(from) != 0) return MoveFolderLocked(from, to, mode);
    return FolderExistsLocked(FolderOf(from)) ? kFileNotFound : kPathNotFound;
  }
  if (!FolderExistsLocked(FolderOf(to))) return kPathNotFound;
  // A folder at the target is a taken name to a move that does not
  // replace, and no file to replace to one that does.
  if (folders_.count(to) != 0) {
    return mode == MoveMode::kLegacy ? kAlreadyExists : kAccessDenied;
  }
  // Comes before the test for equal names, so a kLegacy move of a file onto itself gives
  // kAlreadyExists, while other modes give kOk and change nothing.
  if (files_.count(to) != 0 && mode == MoveMode::kLegacy) return kAlreadyExists;
  if (from == to) return kOk;
  // The entry is taken out before the erase, which makes source invalid. In modes other than
  // kLegacy, a file already at the target is overwritten along with its serial.
  FileData data = std::move(source->second);
  files_.erase(source);
  files_[to] = std::move(data);
  return kOk;
}

// Renames the folder and what lies below it in the files, folders, links and folder attributes.
// The checks all come before the first change, so a refused move leaves everything in place. Needs
// mutex_ held and a non-empty `from`.
Error MemoryPlatform::MoveFolderLocked(const std::string& from, const std::string& to,
                                       MoveMode mode) {
  if (!FolderExistsLocked(FolderOf(to))) return kPathNotFound;
  if (files_.count(to) != 0 || folders_.count(to) != 0 || links_.count(to) != 0) {
    return mode == MoveMode::kLegacy ? kAlreadyExists : kAccessDenied;
  }
  // The separator at the end keeps neighbours with the same beginning out: moving "a/b" takes
  // "a/b/c" along but not "a/bc". rfind with position 0 matches only at the start, which makes it
  // a prefix test.
  const std::string below = from + PathSeparator();
  if (to.rfind(below, 0) == 0) return kInvalidParameter;  // into itself
  const auto moves = [&](const std::string& path) {
    return path == from || path.rfind(below, 0) == 0;
  };
  // Swaps the leading `from` for `to`: with "a/b" moved to "x", "a/b/c" keeps "/c" and becomes
  // "x/c", and "a/b" itself becomes "x".
  const auto renamed = [&](const std::string& path) { return to + path.substr(from.size()); };
  // Renamed entries are gathered apart and merged after the loop, so the iteration cannot meet a
  // new name and treat it as one still to be moved.
  std::map<std::string, FileData> files;
  for (auto it = files_.begin(); it != files_.end();) {
    if (!moves(it->first)) {
      ++it;
      continue;
    }
    files[renamed(it->first)] = std::move(it->second);
    it = files_.erase(it);
  }
  files_.merge(files);
  for (std::set<std::string>* paths : {&folders_, &links_}) {
    std::set<std::string> moved;
    for (auto it = paths->begin(); it != paths->end();) {
      if (!moves(*it)) {
        ++it;
        continue;
      }
      moved.insert(renamed(*it));
      it = paths->erase(it);
    }
    paths->merge(moved);
  }
  std::map<std::string, uint32_t> attributes;
  for (auto it = folder_attributes_.begin(); it != folder_attributes_.end();) {
    if (!moves(it->first)) {
      ++it;
      continue;
    }
    attributes[renamed(it->first)] = it->second;
    it = folder_attributes_.erase(it);
  }
  folder_attributes_.merge(attributes);
  return kOk;
}

// Scans all paths and takes those whose direct parent is the folder, so deeper levels do not
// appear. Files come first, then subfolders. `entries` is cleared up front and is empty on an
// error.
Error MemoryPlatform::ListFolder(const std::string& folder,
                                 std::vector<FolderEntry>* entries) {
  std::lock_guard<std::mutex> guard(mutex_);
  entries->clear();
  if (auto refused = refuse_list_.find(folder); refused != refuse_list_.end()) {
    return refused->second;
  }
  if (!FolderExistsLocked(folder)) return kPathNotFound;
  for (const auto& [path, data] : files_) {
    if (FolderOf(path) == folder) {
      FolderEntry entry;
      entry.name = NameIn(folder, path);
      const auto listed = listed_sizes_.find(path);
      entry.size = listed != listed_sizes_.end() ? listed->second : data.content.size();
      entry.is_link = links_.count(path) != 0;
      entries->push_back(std::move(entry));
    }
  }
  for (const std::string& path : folders_) {
    // FolderOf("") is "" again, so without the first test the empty folder would list itself as
    // its own child.
    if (!path.empty() && FolderOf(path) == folder) {
      FolderEntry entry;
      entry.name = NameIn(folder, path);
      entry.is_directory = true;
      entry.is_link = links_.count(path) != 0;
      entries->push_back(std::move(entry));
    }
  }
  return kOk;
}

namespace {

// Turns names relative to its folder into full paths and passes them to the platform. It keeps the
// path, not the folder, so after the folder is moved away a listing gives kPathNotFound.
class MemoryFolderHandle final : public FolderHandle {
 public:
  MemoryFolderHandle(MemoryPlatform& platform, std::string folder)
      : platform_(platform), folder_(std::move(folder)) {}
  Error List(std::vector<FolderEntry>* entries) override {
    const Error error = platform_.ListFolder(folder_, entries);
    // With listing sizes switched off, files come back as size 0 and not known, and the caller has
    // to ask FileSize for each, which SizeQueries counts. After an error the list is empty and the
    // loop has nothing to do.
    if (!platform_.HandleListingSizes()) {
      for (FolderEntry& entry : *entries) {
        if (entry.is_directory) continue;
        entry.size = 0;
        entry.size_known = false;
      }
    }
    return error;
  }
  Error FileSize(const std::string& name, uint64_t* size) override {
    return platform_.QueryFileSize(Joined(folder_, name), size);
  }
  Error OpenSubfolder(const std::string& name,
                      std::unique_ptr<FolderHandle>* folder) override {
    return platform_.OpenSubfolderOf(folder_, name, folder);
  }
  Error OpenFile(const std::string& name, std::unique_ptr<ReadableFile>* file) override {
    return platform_.OpenForReading(Joined(folder_, name), file);
  }
  Error Volume(const std::string& name, uint64_t* volume) override {
    // An empty name asks for the folder itself; joining it would leave a separator at the end that
    // matches no entry.
    return platform_.VolumeOf(name.empty() ? folder_ : Joined(folder_, name), volume);
  }
  Error StampOf(const std::string& name, FileStamp* stamp) override {
    return platform_.StampByName(Joined(folder_, name), stamp);
  }

 private:
  MemoryPlatform& platform_;
  const std::string folder_;
};

}  // namespace

Error MemoryPlatform::OpenFolder(const std::string& given,
                                 std::unique_ptr<FolderHandle>* handle) {
  // "root/" names the folder "root", as a file system takes it.
  std::string folder = given;
  // The stored folder is compared with what FolderOf returns, which has no separator at the end,
  // so "root/" would list nothing. The size test keeps the root "/" whole.
  if (folder.size() > 1 && folder.back() == PathSeparator()) folder.pop_back();
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!FolderExistsLocked(folder)) return kPathNotFound;
  }
  *handle = std::make_unique<MemoryFolderHandle>(*this, folder);
  return kOk;
}

// Gives the errors a listing of the subfolder would be refused with, already at the open. The name
// has to be a known folder before the link test counts, so a link without a folder entry gives
// kPathNotFound.
Error MemoryPlatform::OpenSubfolderOf(const std::string& folder, const std::string& name,
                                      std::unique_ptr<FolderHandle>* handle) {
  const std::string path = Joined(folder, name);
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (auto refused = refuse_list_.find(path); refused != refuse_list_.end()) {
      return refused->second;
    }
    if (folders_.count(path) == 0) return kPathNotFound;
    if (links_.count(path) != 0) return kAccessDenied;  // links are not entered
  }
  *handle = std::make_unique<MemoryFolderHandle>(*this, path);
  return kOk;
}

void MemoryPlatform::SetVolume(const std::string& folder, uint64_t volume) {
  std::lock_guard<std::mutex> guard(mutex_);
  volumes_[folder] = volume;
}

Error MemoryPlatform::VolumeOf(const std::string& path, uint64_t* volume) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (files_.count(path) == 0 && !FolderExistsLocked(path)) return kPathNotFound;
  // A folder's own volume, else that of the nearest folder above it.
  for (std::string at = path;;) {
    if (const auto it = volumes_.find(at); it != volumes_.end()) {
      *volume = it->second;
      return kOk;
    }
    const size_t cut = at.rfind(PathSeparator());
    if (cut == std::string::npos || at.empty()) break;
    at.erase(cut);
  }
  *volume = 1;
  return kOk;
}

Error MemoryPlatform::QueryFileSize(const std::string& path, uint64_t* size) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // Refused questions and those about missing files count too, as with ReadOpens. The block ends
    // before FileSize, which locks mutex_ itself.
    ++size_queries_[path];
    if (auto refused = refuse_size_.find(path); refused != refuse_size_.end()) {
      return refused->second;
    }
  }
  return FileSize(path, size);
}

void MemoryPlatform::RefuseFileSize(const std::string& path, Error error) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (error == kOk) {
    refuse_size_.erase(path);
  } else {
    refuse_size_[path] = error;
  }
}

int MemoryPlatform::SizeQueries(const std::string& path) const {
  std::lock_guard<std::mutex> guard(mutex_);
  const auto it = size_queries_.find(path);
  return it == size_queries_.end() ? 0 : it->second;
}

void MemoryPlatform::RefuseList(const std::string& folder, Error error) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (error == kOk) refuse_list_.erase(folder); else refuse_list_[folder] = error;
}

void MemoryPlatform::SetListedSize(const std::string& path, uint64_t size) {
  std::lock_guard<std::mutex> guard(mutex_);
  listed_sizes_[path] = size;
}

// Files keep their attributes in their own entry, folders in folder_attributes_, where a folder
// without an entry counts as plain kDirectory. A folder therefore gets kDirectory here, not
// kNormal.
Error MemoryPlatform::SetNormalAttributes(const std::string& path) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (auto it = files_.find(path); it != files_.end()) {
    it->second.attributes = kNormal;
    return kOk;
  }
  if (folders_.count(path) != 0) {
    folder_attributes_[path] = kDirectory;
    return kOk;
  }
  return FolderExistsLocked(FolderOf(path)) ? kFileNotFound : kPathNotFound;
}

// Nothing has to be saved, because SimulateCrash loses file content and files never synced, not
// the names in a folder. Only the folder's existence is checked.
Error MemoryPlatform::SyncFolder(const std::string& folder) {
  std::lock_guard<std::mutex> guard(mutex_);
  return FolderExistsLocked(folder) ? kOk : kPathNotFound;
}

Error MemoryPlatform::SetFolderArchiveOnly(const std::string& folder) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (folder.empty() || folders_.count(folder) == 0) return kFileNotFound;
  folder_attributes_[folder] = kDirectory | kArchive;
  return kOk;
}

// Looks at the path itself and then at each ancestor, so a link anywhere along the way counts.
// With "a" marked, "a/b/c" is tested as "a/b/c", "a/b" and "a", where it answers true.
bool MemoryPlatform::PassesThroughLink(const std::string& path) const {
  std::lock_guard<std::mutex> guard(mutex_);
  for (std::string step = path; !step.empty(); step = FolderOf(step)) {
    if (links_.count(step) != 0) return true;
  }
  return false;
}

Error MemoryPlatform::DeleteFileNoLinks(const std::string& path) {
  if (PassesThroughLink(path)) return kAccessDenied;
  return DeleteFile(path);
}

Error MemoryPlatform::MoveFileNoLinks(const std::string& from,
                                      const std::string& to, MoveMode mode) {
  if (PassesThroughLink(from) || PassesThroughLink(to)) return kAccessDenied;
  return MoveFile(from, to, mode);
}

Error MemoryPlatform::SetNormalAttributesNoLinks(const std::string& path) {
  if (PassesThroughLink(path)) return kAccessDenied;
  return SetNormalAttributes(path);
}

Error MemoryPlatform::GetAttributesNoLinks(const std::string& path,
                                           uint32_t* attributes) {
  // Has to come before the guard, since PassesThroughLink locks mutex_ itself.
  if (PassesThroughLink(path)) return kAccessDenied;
  std::lock_guard<std::mutex> guard(mutex_);
  if (auto it = files_.find(path); it != files_.end()) {
    *attributes = it->second.attributes;
    return kOk;
  }
  if (folders_.count(path) != 0) {
    auto it = folder_attributes_.find(path);
    *attributes = it != folder_attributes_.end() ? it->second : kDirectory;
    return kOk;
  }
  return FolderExistsLocked(FolderOf(path)) ? kFileNotFound : kPathNotFound;
}

// The directory bit follows what the path is, not what the caller passes: it is taken off for a
// file and added for a folder. kReadOnly | kDirectory on a file is stored as kReadOnly alone.
Error MemoryPlatform::SetAttributesNoLinks(const std::string& path, uint32_t attributes) {
  if (PassesThroughLink(path)) return kAccessDenied;
  std::lock_guard<std::mutex> guard(mutex_);
  if (auto it = files_.find(path); it != files_.end()) {
    it->second.attributes = attributes & ~kDirectory;
    return kOk;
  }
  if (folders_.count(path) != 0) {
    folder_attributes_[path] = attributes | kDirectory;
    return kOk;
  }
  return FolderExistsLocked(FolderOf(path)) ? kFileNotFound : kPathNotFound;
}

// Makes one level only and needs the parent to exist, unlike MakeFolder, which fills in missing
// ancestors. A link without anything behind it still holds its name and gives kAlreadyExists.
Error MemoryPlatform::CreateFolder(const std::string& path) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (path.empty() || files_.count(path) != 0 || folders_.count(path) != 0 ||
      links_.count(path) != 0) {
    return kAlreadyExists;
  }
  if (!FolderExistsLocked(FolderOf(path))) return kPathNotFound;
  folders_.insert(path);
  return kOk;
}

void MemoryPlatform::SetAttributes(const std::string& path, uint32_t attributes) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (auto it = files_.find(path); it != files_.end()) {
    it->second.attributes = attributes;
  } else if (folders_.count(path) != 0) {
    folder_attributes_[path] = attributes | kDirectory;
  }
}

std::optional<uint32_t> MemoryPlatform::Attributes(const std::string& path) const {
  std::lock_guard<std::mutex> guard(mutex_);
  if (auto it = files_.find(path); it != files_.end()) return it->second.attributes;
  if (folders_.count(path) == 0) return std::nullopt;
  auto it = folder_attributes_.find(path);
  return it != folder_attributes_.end() ? it->second : kDirectory;
}

// Marks a name and nothing more: no file or folder need exist there, and one that does keeps its
// content. A mark with nothing behind it acts as a link that leads nowhere.
void MemoryPlatform::MarkLink(const std::string& path) {
  std::lock_guard<std::mutex> guard(mutex_);
  links_.insert(path);
}

void MemoryPlatform::SetUnregisterResult(const std::string& path, int32_t result) {
  std::lock_guard<std::mutex> guard(mutex_);
  unregister_results_[path] = result;
}

std::vector<std::string> MemoryPlatform::UnregisteredModules() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return unregistered_;
}

// The call is recorded whether or not a result was set for the path, in call order and with
// repeats. Without a set result the answer is -2.
int32_t MemoryPlatform::UnregisterModule(const std::string& path) {
  std::lock_guard<std::mutex> guard(mutex_);
  unregistered_.push_back(path);
  auto it = unregister_results_.find(path);
  return it != unregister_results_.end() ? it->second : -2;
}

// The registry calls go to registry_ without taking mutex_, which guards this class's own maps and
// lists.
Error MemoryPlatform::CreateKey(RegKey parent, const std::string& path,
                                uint32_t access, RegKey* key,
                                uint32_t* disposition) {
  return registry_.CreateKey(parent, path, access, key, disposition);
}
Error MemoryPlatform::OpenKey(RegKey parent, const std::string& path,
                              uint32_t access, RegKey* key) {
  return registry_.OpenKey(parent, path, access, key);
}
Error MemoryPlatform::CloseKey(RegKey key) { return registry_.CloseKey(key); }
Error MemoryPlatform::SetValue(RegKey key, const std::string& name, uint32_t type,
                               const void* data, uint32_t size) {
  return registry_.SetValue(key, name, type, data, size);
}
Error MemoryPlatform::QueryValue(RegKey key, const std::string& name,
                                 uint32_t* type, void* data, uint32_t* size) {
  return registry_.QueryValue(key, name, type, data, size);
}
Error MemoryPlatform::QueryKeyInfo(RegKey key, uint32_t* subkeys,
                                   uint32_t* values) {
  return registry_.QueryKeyInfo(key, subkeys, values);
}
Error MemoryPlatform::EnumValueName(RegKey key, uint32_t index, std::string* name) {
  return registry_.EnumValueName(key, index, name);
}
Error MemoryPlatform::EnumKeyName(RegKey key, uint32_t index, std::string* name) {
  return registry_.EnumKeyName(key, index, name);
}
Error MemoryPlatform::DeleteValue(RegKey key, const std::string& name) {
  return registry_.DeleteValue(key, name);
}
Error MemoryPlatform::DeleteKey(RegKey parent, const std::string& path) {
  return registry_.DeleteKey(parent, path);
}

// The helper is given this platform as well as the registry tree, and most file methods here lock
// mutex_, so it must not be held around the call. The same goes for the restore below.
Error MemoryPlatform::SaveKeyToFile(RegKey key, const std::string& path) {
  return SaveTreeKeyToFile(*this, registry_, key, path);
}

Error MemoryPlatform::RestoreKeyFromFile(RegKey key, const std::string& path) {
  return RestoreTreeKeyFromFile(*this, registry_, key, path);
}

uint64_t MemoryPlatform::ListUnreadRegistryParts(size_t keep, std::vector<std::string>* parts) {
  std::lock_guard<std::mutex> guard(mutex_);
  // Hands out at most `keep` names but returns the full count as it was set, which may be larger
  // than the list. With 5 names stored and a keep of 3, the first 3 are copied; min keeps the end
  // iterator inside the vector.
  parts->assign(unread_registry_parts_.begin(),
                unread_registry_parts_.begin() +
                    static_cast<ptrdiff_t>(std::min(keep, unread_registry_parts_.size())));
  return unread_registry_count_;
}

void MemoryPlatform::SetUnreadRegistryParts(std::vector<std::string> parts, uint64_t count) {
  std::lock_guard<std::mutex> guard(mutex_);
  unread_registry_parts_ = std::move(parts);
  unread_registry_count_ = count;
}

Error MemoryPlatform::ListProcessIds(std::vector<uint32_t>* ids) {
  std::lock_guard<std::mutex> guard(mutex_);
  ids->clear();
  // With process_status_ off the whole call is missing, which is told apart from a system without
  // processes: that gives kOk and an empty list.
  if (!process_status_) return kCallNotImplemented;
  for (const auto& [id, entry] : processes_) ids->push_back(id);
  return kOk;
}

Error MemoryPlatform::ListProcessModules(uint32_t id,
                                         std::vector<std::string>* paths) {
  std::lock_guard<std::mutex> guard(mutex_);
  auto it = processes_.find(id);
  if (it == processes_.end()) return kInvalidParameter;
  *paths = it->second.modules;
  return kOk;
}

// The first module counts as the executable, and its name without the folder is returned. Both
// kinds of slash are accepted, whatever the host uses. A process without modules gives kOk and an
// empty name.
Error MemoryPlatform::ProcessName(uint32_t id, std::string* name) {
  std::lock_guard<std::mutex> guard(mutex_);
  auto it = processes_.find(id);
  if (it == processes_.end()) return kInvalidParameter;
  name->clear();
  if (!it->second.modules.empty()) {
    const std::string& executable = it->second.modules.front();
    const size_t slash = executable.find_last_of("/\\");
    *name = slash == std::string::npos ? executable : executable.substr(slash + 1);
  }
  return kOk;
}

bool MemoryPlatform::ToLocalTime(int64_t seconds, LocalTime* local) {
  // Days to a civil date (proleptic Gregorian), without the C library's
  // time zone.
  const int64_t t = seconds + local_offset_.load();
  // Division rounds toward zero, so times before 1970 need the shift to round down. For t = -1
  // this gives day -1 and a rest of 86399, which is 23:59:59 on the day before the epoch; plain
  // division would give day 0 and a negative rest.
  int64_t days = t >= 0 ? t / 86400 : (t - 86399) / 86400;
  const int64_t rest = t - days * 86400;
  // Moves day 0 from 1970-01-01 to 1 March of year 0. With years that begin in March, the leap day
  // is the last day of its year and shifts no other date.
  days += 719468;
  // An era is 400 years or 146097 days, after which the calendar repeats. Day 11016, 29 February
  // 2000, becomes 730484 here, which gives era 4 and doe 146096, the last day of the era.
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t doe = days - era * 146097;
  // Takes out the leap days before dividing by 365. For doe 146096 that is (146096 - 100 + 4 - 1)
  // / 365 = 399; the last term keeps the era's final day from landing in a year 400.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0, and five of them in a row have 153 days, which gives the
  // formula. The day of the year 365 gives mp 11 and day 365 - 337 + 1 = 29, that is 29 February.
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;  // 1-12
  // January and February belong to the March-based year before, so they get one added: 399 + 1600
  // + 1 = 2000.
  const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  // Years are stored from 1900 and months from 0, as in the C library's tm: February 2000 is year
  // 100, month 1.
  local->year = static_cast<int32_t>(year - 1900);
  local->month = static_cast<int32_t>(month - 1);
  local->day = static_cast<int32_t>(day);
  local->hour = static_cast<int32_t>(rest / 3600);
  local->minute = static_cast<int32_t>(rest / 60 % 60);
  local->second = static_cast<int32_t>(rest % 60);
  return true;
}

// Both counters move by the full amount before any waiting, in either mode. With virtual sleep the
// thread only yields, so a loop that polls with Sleep lets other threads run without taking real
// time.
void MemoryPlatform::Sleep(uint32_t milliseconds) {
  slept_ += milliseconds;
  ticks_ += milliseconds;
  if (virtual_sleep_) {
    std::this_thread::yield();
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  }
}

// The priority is recorded but not applied to the thread. The work may already be running before
// *thread is set, so it must not count on finding its own handle there.
Error MemoryPlatform::StartThread(std::function<void()> work, int priority,
                                  std::unique_ptr<Thread>* thread) {
  last_priority_ = priority;
  try {
    *thread = std::make_unique<MemoryThread>(std::thread(std::move(work)));
    return kOk;
  } catch (...) {
    return kNotEnoughMemory;
  }
}

Error MemoryPlatform::EnablePrivilege(const std::string& name) {
  std::lock_guard<std::mutex> guard(mutex_);
  privileges_.push_back(name);
  return kOk;
}

void MemoryPlatform::SetCookiesFolder(std::string folder) {
  std::lock_guard<std::mutex> guard(mutex_);
  cookies_folder_ = std::move(folder);
}

Error MemoryPlatform::CookiesFolders(std::vector<std::string>* folders) {
  std::lock_guard<std::mutex> guard(mutex_);
  // An empty string stands for no folder set, and the caller's list is then left as it was.
  if (cookies_folder_.empty()) return kFileNotFound;
  *folders = {cookies_folder_};
  return kOk;
}

// Stores are found by path in the calls below, and the first match is used. A second store added
// with the same path is listed by CookieStores, but its rows are not reached.
void MemoryPlatform::AddCookieStore(CookieStore store, std::vector<CookieRow> rows) {
  std::lock_guard<std::mutex> guard(mutex_);
  cookie_stores_.emplace_back(std::move(store), std::move(rows));
}

void MemoryPlatform::RefuseCookieStore(const std::string& path, Error error,
                                       std::string reason) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (error == kOk) {
    refused_stores_.erase(path);
  } else {
    refused_stores_[path] = {error, std::move(reason)};
  }
}

void MemoryPlatform::SetBrowserRunning(const std::string& path, bool running) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (running) {
    running_browsers_.insert(path);
  } else {
    running_browsers_.erase(path);
  }
}

namespace {

WholeCookieRow WholeOf(const CookieRow& row) {
  // The expiry is kept as decimal text, which InsertCookieRows reads back with std::stoll, so
  // removed rows can be put back unchanged in these three columns.
  return {{"host", CookieValueType::kText, row.host},
          {"name", CookieValueType::kText, row.name},
          {"expiry", CookieValueType::kInteger, std::to_string(row.expires)}};
}

}  // namespace

// Needs mutex_ held. A running browser is reported before a refusal set for the same store. It
// blocks changes only: ReadCookieStore does not look at running_browsers_.
Error MemoryPlatform::RefuseChange(const CookieStore& store, std::string* reason) const {
  if (running_browsers_.count(store.path) != 0) {
    *reason = "is in use by its browser, which runs on profile " + store.profile;
    return kBusy;
  }
  if (const auto refused = refused_stores_.find(store.path); refused != refused_stores_.end()) {
    *reason = refused->second.second;
    return refused->second.first;
  }
  return kOk;
}

// Splits the rows into those kept and those going, offers the latter to the `keep` hook and only
// then changes the store. If the hook refuses, the store is as before and `removed` is empty. When
// no row matches, the hook is still called, with an empty list, and the result is kOk.
Error MemoryPlatform::DeleteCookieRows(const CookieStore& store, const std::string& host,
                                       const std::string& name, const KeepCookieRows& keep,
                                       std::vector<WholeCookieRow>* removed,
                                       std::string* reason) {
  // A unique_lock, because the lock has to be dropped and taken again around the hook, which a
  // lock_guard cannot do.
  std::unique_lock<std::mutex> guard(mutex_);
  removed->clear();
  if (const Error refused = RefuseChange(store, reason); refused != kOk) return refused;
  for (auto& [known, rows] : cookie_stores_) {
    if (known.path != store.path) continue;
    std::vector<CookieRow> kept;
    std::vector<WholeCookieRow> going;
    for (const CookieRow& row : rows) {
      if (row.host == host && row.name == name) {
        going.push_back(WholeOf(row));
      } else {
        kept.push_back(row);
      }
    }
    if (keep) {
      // The hook may use the double's files: it runs without the lock (the
      // stores are not changed by a test meanwhile).
      guard.unlock();
      const Error refused = keep(going);
      guard.lock();
      if (refused != kOk) {
        *reason = "its rows could not be kept before they were deleted";
        return refused;
      }
    }
    rows = std::move(kept);
    *removed = std::move(going);
    return kOk;
  }
  *reason = "no such cookie store";
  return kFileNotFound;
}

Error MemoryPlatform::InsertCookieRows(const CookieStore& store,
                                       const std::vector<WholeCookieRow>& rows, bool replace,
                                       std::string* reason) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (const Error refused = RefuseChange(store, reason); refused != kOk) return refused;
  for (auto& [known, known_rows] : cookie_stores_) {
    if (known.path != store.path) continue;
    // The work is done on a copy that replaces the rows only at the end, so a conflict at the
    // third row, or an expiry that std::stoll throws on, leaves the store without the first two.
    std::vector<CookieRow> after = known_rows;
    for (const WholeCookieRow& whole : rows) {
      CookieRow row;
      // Columns with other names are passed over, and a column that is absent leaves the field as
      // CookieRow sets it up.
      for (const CookieColumn& column : whole) {
        if (column.name == "host") row.host = column.value;
        if (column.name == "name") row.name = column.value;
        if (column.name == "expiry") row.expires = std::stoll(column.value);
      }
      const auto same = [&](const CookieRow& other) {
        return other.host == row.host && other.name == row.name;
      };
      // The test runs against the copy, so it also meets rows added earlier in the same call. Two
      // equal ones in a batch give kFileExists without `replace`; with it, the later one wins.
      if (std::any_of(after.begin(), after.end(), same)) {
        if (!replace) {
          *reason = "holds a row with the same host, name and path";
          return kFileExists;
        }
        after.erase(std::remove_if(after.begin(), after.end(), same), after.end());
      }
      after.push_back(row);
    }
    known_rows = std::move(after);
    return kOk;
  }
  *reason = "no such cookie store";
  return kFileNotFound;
}

Error MemoryPlatform::CookieStores(std::vector<CookieStore>* stores) {
  std::lock_guard<std::mutex> guard(mutex_);
  stores->clear();
  for (const auto& [store, rows] : cookie_stores_) stores->push_back(store);
  return stores->empty() ? kFileNotFound : kOk;
}

// The store's reason text is handed on with its error, and `rows` is empty on a failure. Rows come
// back in stored order, where a replaced row stands at the end.
Error MemoryPlatform::ReadCookieStore(const CookieStore& store, std::vector<CookieRow>* rows,
                                      std::string* reason) {
  std::lock_guard<std::mutex> guard(mutex_);
  rows->clear();
  if (const auto refused = refused_stores_.find(store.path); refused != refused_stores_.end()) {
    *reason = refused->second.second;
    return refused->second.first;
  }
  for (const auto& [known, known_rows] : cookie_stores_) {
    if (known.path == store.path) {
      *rows = known_rows;
      return kOk;
    }
  }
  *reason = "no such cookie store";
  return kFileNotFound;
}

int MemoryPlatform::ToWide(const char* text, int length, char16_t* out,
                           int capacity) {
  return Utf8ToWide(text, length, out, capacity);
}

// Only a successful allocation is counted, and FreeWideString takes one off for each pointer that
// is not null, so live_strings_ is the number of strings still to be freed.
char16_t* MemoryPlatform::AllocWideString(const char16_t* text, uint32_t length) {
  char16_t* result = BstrAlloc(text, length);
  if (result != nullptr) ++live_strings_;
  return result;
}

void MemoryPlatform::FreeWideString(char16_t* text) {
  if (text == nullptr) return;
  --live_strings_;
  BstrFree(text);
}

}  // namespace vellum::platform::testing
