// An in-memory platform for tests: files and folders in a map, the emulated
// registry, a process table the test fills, a settable clock and version,
// and wide strings it counts so that a test sees a leak.
//
// Files keep the content of their last Sync beside their current content;
// SimulateCrash() puts every file back to what was synced (a file never
// synced disappears), as a power cut would. Folder changes (creations,
// renames, deletions) count as durable at once.
//
// Files and folders carry the system's attribute bits: a new file is
// archive, SetNormalAttributes makes a file normal, and DeleteFile refuses a
// read-only file (5), as the system's does. A path a test marks as a link
// is refused (5) by the link-safe operations, at any step of a path; a
// link-marked name is an existing entry to kCreateNew (80), and DeleteFile
// deletes the link (the mark, and the file a test put there to stand for
// it); the other operations ignore the mark. Module unregistration returns
// what a test set for the path (-2, "cannot be loaded", otherwise) and
// records each call.
#ifndef VELLUM_PLATFORM_TESTING_MEMORY_PLATFORM_H_
#define VELLUM_PLATFORM_TESTING_MEMORY_PLATFORM_H_

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/registry/registry_tree.h"

namespace vellum::platform::testing {

class MemoryPlatform final : public Platform {
 public:
  MemoryPlatform();
  ~MemoryPlatform() override;

  // --- what a test sets up and looks at ----------------------------------
  // Creates the file (and its folders) with `bytes`, synced.
  void PutFile(const std::string& path, std::string bytes);
  std::optional<std::string> GetFile(const std::string& path) const;
  bool Exists(const std::string& path) const;
  void MakeFolder(const std::string& path);  // and its parents
  // Every file path, sorted.
  std::vector<std::string> Files() const;
  // Opens of this file for reading (or writing) fail with `error` (0 lifts).
  void RefuseRead(const std::string& path, Error error);
  void RefuseWrite(const std::string& path, Error error);
  // Listings of this folder (ListFolder, FolderHandle::List) and its opening
  // as a subfolder of a walk fail with `error` (0 lifts); opening it as the
  // walk's root still works, so that its listing can be refused.
  void RefuseList(const std::string& folder, Error error);
  // The folder and everything below it are on volume `volume` (FolderHandle's
  // Volume); a folder no call names is on the volume of the folder above,
  // volume 1 at the top.
  void SetVolume(const std::string& folder, uint64_t volume);
  Error VolumeOf(const std::string& path, uint64_t* volume);
  // ReadableFile::Stamp of this file fails with `error` (0 lifts).
  void RefuseStamp(const std::string& path, Error error);
  // Puts the file's modification time (its count of writes) to `modified`,
  // as an owner setting its time back does; its change time still moves.
  void SetModifiedTime(const std::string& path, int64_t modified);
  // Whether FolderHandle::List gives the sizes of files, as the Windows
  // listing does; by default it leaves them unknown, as POSIX does, and
  // FolderHandle::FileSize tells them.
  void SetHandleListingSizes(bool sizes) { handle_listing_sizes_ = sizes; }
  bool HandleListingSizes() const { return handle_listing_sizes_.load(); }
  // FolderHandle::FileSize calls of this path (successful or not).
  int SizeQueries(const std::string& path) const;
  // FolderHandle::FileSize of this path fails with `error` (0 lifts).
  void RefuseFileSize(const std::string& path, Error error);
  // Whether FolderHandle::StampOf tells a file's stamp by name, as POSIX
  // does (the default), or answers 120 as Win32 does.
  void SetStampsByName(bool on) { stamps_by_name_on_ = on; }
  // How the file's content can change without moving its stamp: it is on a
  // file system whose times do not follow writes through a shared mapping
  // (kFileSystem, as tmpfs: its handles' StampFollowsContent is false and
  // FolderHandle::StampOf answers 120), or another process holds it open
  // for writing (kHeldForWriting: only its handles tell). kNone lifts.
  enum class Unfollowed { kNone, kFileSystem, kHeldForWriting };
  void SetUnfollowed(const std::string& path, Unfollowed how);
  // Replaces the content of the file with as many other bytes, keeping its
  // stamp, as a write through a shared mapping can.
  void RewriteKeepingStamp(const std::string& path, std::string bytes);
  void SimulateCrash();

  // Attribute bits, as the system numbers them.
  static constexpr uint32_t kReadOnly = 0x01;
  static constexpr uint32_t kHidden = 0x02;
  static constexpr uint32_t kSystem = 0x04;
  static constexpr uint32_t kDirectory = 0x10;
  static constexpr uint32_t kArchive = 0x20;
  static constexpr uint32_t kNormal = 0x80;
  // Sets the attributes of a file or folder (a folder keeps kDirectory).
  void SetAttributes(const std::string& path, uint32_t attributes);
  // The attributes of a file or folder; none when it does not exist.
  std::optional<uint32_t> Attributes(const std::string& path) const;
  // Marks a file or folder as a symbolic link or junction.
  void MarkLink(const std::string& path);
  // What UnregisterModule returns for `path`.
  void SetUnregisterResult(const std::string& path, int32_t result);
  // The paths UnregisterModule was called with, in order.
  std::vector<std::string> UnregisteredModules() const;

  void SetOsVersion(OsVersion version) { os_version_ = version; }
  void SetTickCount(uint32_t ticks) { ticks_ = ticks; }
  void SetNow(int64_t seconds) { now_ = seconds; }
  // With virtual sleep, Sleep only advances the tick count.
  void SetVirtualSleep(bool on) { virtual_sleep_ = on; }
  uint64_t SleptMilliseconds() const { return slept_; }
  void SetProcessStatusAvailable(bool available) { process_status_ = available; }
  // The cookies folder the platform reports; empty: none (2).
  void SetCookiesFolder(std::string folder);
  // Adds a browser cookie store holding `rows`; CookieStores lists the
  // stores in the order added. RefuseCookieStore makes reading the store at
  // `path` fail with `error` and `reason` (so does deleting rows of it);
  // `error` 0 ends the refusal.
  void AddCookieStore(CookieStore store, std::vector<CookieRow> rows);
  void RefuseCookieStore(const std::string& path, Error error, std::string reason);
  // Marks the browser of the store at `path` as running on its profile:
  // DeleteCookieRows and InsertCookieRows refuse it with 170. The double
  // keeps a row whole as its columns host, name and expiry (an integer);
  // its key is its host and name.
  void SetBrowserRunning(const std::string& path, bool running);
  // Starts a process with these modules (the executable first); the files
  // at their paths now are the files it maps. A process already holding the
  // number is gone first: the number is given to a new process, and handles
  // to the old one see it ended.
  void AddProcess(uint32_t id, std::vector<std::string> modules);
  // Ends the process with this number as if it exited on its own.
  void EndProcess(uint32_t id);
  // The process goes on running through Terminate (it still gives 0).
  void SetIgnoresTerminate(uint32_t id, bool ignores);
  // OpenProcess of this number fails with `error` (0 lifts).
  void RefuseOpenProcess(uint32_t id, Error error);
  bool ProcessRunning(uint32_t id) const;
  // The numbers of the processes Terminate ended, in order.
  std::vector<uint32_t> TerminatedProcesses() const;
  // OpenForReading calls of this path (successful or not), and through
  // OpenModule.
  int ReadOpens(const std::string& path) const;
  std::vector<std::string> EnabledPrivileges() const;
  int LastThreadPriority() const { return last_priority_; }
  // Wide strings allocated and not yet freed.
  int LiveWideStrings() const { return live_strings_.load(); }
  RegistryTree& Registry() { return registry_; }

  // --- Platform -------------------------------------------------------------
  Error OpenForReading(const std::string& path,
                       std::unique_ptr<ReadableFile>* file) override;
  Error OpenForWriting(const std::string& path, WriteMode mode,
                       std::unique_ptr<WritableFile>* file) override;
  Error FileSize(const std::string& path, uint64_t* size) override;
  Error DeleteFile(const std::string& path) override;
  // A folder moves with everything below it, to a free name only (183, or
  // 5 when replacing).
  Error MoveFile(const std::string& from, const std::string& to,
                 MoveMode mode) override;
  Error ListFolder(const std::string& folder,
                   std::vector<FolderEntry>* entries) override;
  // A trailing separator is dropped ("root/" opens "root").
  Error OpenFolder(const std::string& folder,
                   std::unique_ptr<FolderHandle>* handle) override;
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

  Error CreateKey(RegKey parent, const std::string& path, uint32_t access,
                  RegKey* key, uint32_t* disposition) override;
  Error OpenKey(RegKey parent, const std::string& path, uint32_t access,
                RegKey* key) override;
  Error CloseKey(RegKey key) override;
  Error SetValue(RegKey key, const std::string& name, uint32_t type,
                 const void* data, uint32_t size) override;
  Error QueryValue(RegKey key, const std::string& name, uint32_t* type,
                   void* data, uint32_t* size) override;
  Error QueryKeyInfo(RegKey key, uint32_t* subkeys, uint32_t* values) override;
  Error EnumValueName(RegKey key, uint32_t index, std::string* name) override;
  Error EnumKeyName(RegKey key, uint32_t index, std::string* name) override;
  Error DeleteValue(RegKey key, const std::string& name) override;
  Error DeleteKey(RegKey parent, const std::string& path) override;
  // The registry text form, in this platform's files.
  Error SaveKeyToFile(RegKey key, const std::string& path) override;
  Error RestoreKeyFromFile(RegKey key, const std::string& path) override;
  // The parts named by SetUnreadRegistryParts, `count` of them in all.
  uint64_t ListUnreadRegistryParts(size_t keep, std::vector<std::string>* parts) override;
  void SetUnreadRegistryParts(std::vector<std::string> parts, uint64_t count);

  bool ProcessStatusAvailable() override { return process_status_; }
  Error ListProcessIds(std::vector<uint32_t>* ids) override;
  Error ListProcessModules(uint32_t id, std::vector<std::string>* paths) override;
  // The file name of the process's executable, whether or not it may be
  // opened (RefuseOpenProcess); 87 when no process has the number.
  Error ProcessName(uint32_t id, std::string* name) override;
  Error OpenProcess(uint32_t id, uint32_t access,
                    std::unique_ptr<ProcessHandle>* process) override;
  // Volume 1, a number each file gets when it is created (a move keeps it),
  // its size, and the count of writes to it as its modification time.
  Error GetFileIdentity(const std::string& path, FileIdentity* identity) override;

  OsVersion GetOsVersion() override { return os_version_; }
  uint32_t TickCount() override { return ticks_.load(); }
  void Sleep(uint32_t milliseconds) override;
  int64_t Now() override { return now_.load(); }
  // Local time is UTC plus the offset a test sets (default 0).
  bool ToLocalTime(int64_t seconds, LocalTime* local) override;
  void SetLocalOffset(int64_t seconds) { local_offset_ = seconds; }
  Error StartThread(std::function<void()> work, int priority,
                    std::unique_ptr<Thread>* thread) override;
  Error EnablePrivilege(const std::string& name) override;
  Error CookiesFolders(std::vector<std::string>* folders) override;
  Error CookieStores(std::vector<CookieStore>* stores) override;
  Error ReadCookieStore(const CookieStore& store, std::vector<CookieRow>* rows,
                        std::string* reason) override;
  Error DeleteCookieRows(const CookieStore& store, const std::string& host,
                         const std::string& name, const KeepCookieRows& keep,
                         std::vector<WholeCookieRow>* removed, std::string* reason) override;
  Error InsertCookieRows(const CookieStore& store, const std::vector<WholeCookieRow>& rows,
                         bool replace, std::string* reason) override;
  int32_t UnregisterModule(const std::string& path) override;

  int ToWide(const char* text, int length, char16_t* out, int capacity) override;
  char16_t* AllocWideString(const char16_t* text, uint32_t length) override;
  void FreeWideString(char16_t* text) override;

  // Used by the file objects this platform hands out.
  struct FileData {
    std::string content;
    std::optional<std::string> synced;  // none: never synced
    uint32_t attributes = kArchive;
    uint64_t serial = 0;  // 0: given at first sight
    int64_t writes = 0;
    int64_t changes = 0;  // the change time: every write and time change
  };
  // Used by the process handles: `generation` names one process.
  struct ProcessEntry {
    std::vector<std::string> modules;
    std::vector<std::optional<FileIdentity>> identities;  // at its start
    uint64_t generation = 0;
    bool ignores_terminate = false;
  };
  bool HandleAlive(uint32_t id, uint64_t generation) const;
  Error HandleModules(uint32_t id, uint64_t generation,
                      std::vector<ProcessModule>* modules);
  Error HandleTerminate(uint32_t id, uint64_t generation);
  void Write(const std::string& path, const void* data, size_t count);
  void Sync(const std::string& path);
  // The stamp of an open file: its identity (GetFileIdentity) with its
  // count of changes as the change time (both times far in the past of the
  // platform's clock); 30 once the file is gone.
  Error StampOf(const std::string& path, FileStamp* stamp);
  // Used by the file objects: false for a file SetUnfollowed names, and
  // while a file of this platform open for writing holds it, as on POSIX.
  bool StampFollowsContent(const std::string& path) const;
  // Used by the writable files: one that held `path` (OpenForWriting
  // counted it) is closed.
  void ReleaseWriter(const std::string& path);
  bool ReadAt(const std::string& path, uint64_t offset, void* buffer,
              size_t count, size_t* got) const;
  // Used by the folder handles: StampOf of `path`, refused as its opens
  // are.
  Error StampByName(const std::string& path, FileStamp* stamp);
  // Used by the folder handles: FileSize of `path`, counted.
  Error QueryFileSize(const std::string& path, uint64_t* size);
  // Used by the folder handles: opens `name` in `folder` as a subfolder.
  Error OpenSubfolderOf(const std::string& folder, const std::string& name,
                        std::unique_ptr<FolderHandle>* handle);
  // Sizes a test gives a file beyond its content (a sparse file of many
  // GiB): the listing and FileSize report `size`; reads give the content.
  void SetListedSize(const std::string& path, uint64_t size);

 private:
  // The refusal of a change to a cookie store (a running browser, a
  // refused store), with the mutex held; 0 when none.
  Error RefuseChange(const CookieStore& store, std::string* reason) const;
  static std::string FolderOf(const std::string& path);
  bool FolderExistsLocked(const std::string& folder) const;
  void MakeFolderLocked(const std::string& path);
  // True when `path` or one of its folders is marked as a link.
  bool PassesThroughLink(const std::string& path) const;
  // OpenForWriting into a fresh `file` (it takes the mutex).
  Error OpenWriter(const std::string& path, WriteMode mode,
                         std::unique_ptr<WritableFile>* file);
  // MoveFile of the folder `from`, with everything below it, with the
  // mutex held.
  Error MoveFolderLocked(const std::string& from, const std::string& to, MoveMode mode);

  mutable std::mutex mutex_;
  std::atomic<bool> handle_listing_sizes_{false};
  std::map<std::string, int> size_queries_;
  std::map<std::string, Error> refuse_size_;
  std::atomic<bool> stamps_by_name_on_{true};
  std::map<std::string, FileData> files_;
  std::set<std::string> folders_;
  std::map<std::string, Error> refuse_read_;
  std::map<std::string, Error> refuse_write_;
  std::map<std::string, Error> refuse_list_;
  std::map<std::string, Error> refuse_stamp_;
  std::map<std::string, Unfollowed> unfollowed_;
  std::map<std::string, int> writers_;  // open writable files, by path
  std::map<std::string, uint64_t> listed_sizes_;
  std::map<std::string, uint64_t> volumes_;  // SetVolume
  std::map<std::string, uint32_t> folder_attributes_;  // unset: kDirectory
  std::set<std::string> links_;
  std::map<std::string, int32_t> unregister_results_;
  std::vector<std::string> unregistered_;
  std::optional<FileIdentity> IdentityLocked(const std::string& path);
  std::map<uint32_t, ProcessEntry> processes_;
  std::map<uint32_t, Error> refuse_open_process_;
  std::vector<uint32_t> terminated_;
  std::map<std::string, int> read_opens_;
  uint64_t next_generation_ = 1;
  uint64_t next_serial_ = 1;
  std::vector<std::string> privileges_;
  std::string cookies_folder_;
  std::vector<std::pair<CookieStore, std::vector<CookieRow>>> cookie_stores_;
  std::map<std::string, std::pair<Error, std::string>> refused_stores_;
  std::set<std::string> running_browsers_;
  RegistryTree registry_;
  std::vector<std::string> unread_registry_parts_;
  uint64_t unread_registry_count_ = 0;

  OsVersion os_version_{OsVersion::kWindowsNt, 5, 1};
  std::atomic<uint32_t> ticks_{1000};
  std::atomic<int64_t> now_{1110031629};
  std::atomic<int64_t> local_offset_{0};
  std::atomic<bool> virtual_sleep_{false};
  std::atomic<uint64_t> slept_{0};
  std::atomic<bool> process_status_{true};
  std::atomic<int> last_priority_{kPriorityAsCreated};
  std::atomic<int> live_strings_{0};
};

}  // namespace vellum::platform::testing

#endif  // VELLUM_PLATFORM_TESTING_MEMORY_PLATFORM_H_
