// The platform layer: everything the engine needs from the machine, behind one
// interface. The engine receives a Platform& at construction; each backend
// (posix/, win32/) provides the process default through DefaultPlatform(), and
// tests pass doubles (testing/memory_platform.h, testing/fault_platform.h).
//
// Errors are Windows system error codes on every backend, because the engine
// hands them to the host unchanged: 0 success, 2 file not found, 3 path not
// found, 5 access denied, 80/183 already exists, 259 no more items, 1010 bad
// key. The POSIX backend maps errno to them in one table (posix/posix_error.h).
//
// Unless a method says otherwise, every method may be called from any thread.
#ifndef VELLUM_PLATFORM_PLATFORM_H_
#define VELLUM_PLATFORM_PLATFORM_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Windows headers define macros that would rename two operations below.
#ifdef DeleteFile
#undef DeleteFile
#endif
#ifdef MoveFile
#undef MoveFile
#endif

namespace vellum::platform {

using Error = uint32_t;  // a Windows system error code, 0 = success

// Error codes the engine names. Backends produce more; these are the ones the
// engine tests for.
inline constexpr Error kOk = 0;
inline constexpr Error kFileNotFound = 2;        // ERROR_FILE_NOT_FOUND
inline constexpr Error kPathNotFound = 3;        // ERROR_PATH_NOT_FOUND
inline constexpr Error kAccessDenied = 5;        // ERROR_ACCESS_DENIED
inline constexpr Error kInvalidHandle = 6;       // ERROR_INVALID_HANDLE
inline constexpr Error kNotEnoughMemory = 8;     // ERROR_NOT_ENOUGH_MEMORY
inline constexpr Error kWriteFault = 29;         // ERROR_WRITE_FAULT
inline constexpr Error kReadFault = 30;          // ERROR_READ_FAULT
inline constexpr Error kInvalidData = 13;         // ERROR_INVALID_DATA
inline constexpr Error kSharingViolation = 32;   // ERROR_SHARING_VIOLATION
inline constexpr Error kFileExists = 80;         // ERROR_FILE_EXISTS
inline constexpr Error kInvalidParameter = 87;   // ERROR_INVALID_PARAMETER
inline constexpr Error kDiskFull = 112;          // ERROR_DISK_FULL
inline constexpr Error kCallNotImplemented = 120;  // ERROR_CALL_NOT_IMPLEMENTED
inline constexpr Error kInsufficientBuffer = 122;  // ERROR_INSUFFICIENT_BUFFER
inline constexpr Error kDirNotEmpty = 145;       // ERROR_DIR_NOT_EMPTY
// The registry refuses every change for now (a Wine prefix whose server
// holds it): nothing was changed.
inline constexpr Error kBusy = 170;              // ERROR_BUSY
inline constexpr Error kAlreadyExists = 183;     // ERROR_ALREADY_EXISTS
inline constexpr Error kMoreData = 234;          // ERROR_MORE_DATA
inline constexpr Error kNoMoreItems = 259;       // ERROR_NO_MORE_ITEMS
inline constexpr Error kBadKey = 1010;           // ERROR_BADKEY
inline constexpr Error kKeyDeleted = 1018;       // ERROR_KEY_DELETED

// The separator of file paths on this platform: '\\' on Win32, '/' on POSIX.
// Registry key paths always use '\\'.
char PathSeparator();

// ---------------------------------------------------------------------------
// Files

// Which file an open file is and the state that every change of its content
// moves: POSIX the device, inode, size, modification time and status-change
// time; Win32 the volume serial number, file index, size, last-write time
// and change time. Both times in nanoseconds since 1970-01-01 UTC on every
// backend. The change time moves on every write and its owner cannot set it
// back, so a file rewritten with its old size and modification time put
// back has another stamp.
struct FileStamp {
  uint64_t volume = 0;
  uint64_t index = 0;
  uint64_t size = 0;
  int64_t modified = 0;
  int64_t changed = 0;
  bool operator==(const FileStamp&) const = default;
};

// A file open for reading. Read sharing only on Win32 (other readers may open
// it, writers may not); POSIX has no share modes.
class ReadableFile {
 public:
  virtual ~ReadableFile() = default;
  // Reads up to `count` bytes into `buffer`; *got receives the number read,
  // 0 at the end of the file. Returns 0 or the error of a failed read.
  virtual Error Read(void* buffer, size_t count, size_t* got) = 0;
  // The stamp of the file this handle holds, asked of the handle itself (no
  // path is looked up again), so it names the very file being read. 120
  // (kCallNotImplemented) from a file that cannot tell, which is then never
  // taken for an unchanged one.
  virtual Error Stamp(FileStamp* stamp) {
    (void)stamp;
    return kCallNotImplemented;
  }
  // The whole size of the file this handle holds, asked of the handle (no
  // path is looked up again): one status call on the handle at most (POSIX
  // gives the size the open's own status call saw). By default the size of
  // its Stamp.
  virtual Error Size(uint64_t* size) {
    FileStamp stamp;
    const Error error = Stamp(&stamp);
    if (error == kOk) *size = stamp.size;
    return error;
  }
  // Whether, as far as the system can tell now, every later change of the
  // file's content moves its stamp. POSIX: false on a file system whose
  // times do not move at every first write to a clean page of a shared
  // mapping (tmpfs: a mapped page once written, or once read, takes writes
  // without moving any time), and while any handle holds the file open for
  // writing or mapped for writing (on ext4 a dirty page takes writes
  // without moving any time until it is written back); the test takes and
  // at once drops a read lease, so it needs a file of the process's owner
  // or the right to lease any file (root). Win32: true, the file being open
  // with read sharing only. False where it cannot be told (the default): a
  // stamp of such a file never stands for its content.
  virtual bool StampFollowsContent() { return false; }
};

// A file open for writing. Bytes appended may stay in a buffer until Sync or
// Close; only Sync makes them durable.
class WritableFile {
 public:
  virtual ~WritableFile() = default;  // closes without reporting
  virtual Error Append(const void* data, size_t count) = 0;
  virtual Error Sync() = 0;   // flush to the file and to the device
  virtual Error Close() = 0;  // flush and close; further calls fail
};

enum class WriteMode { kTruncate, kAppend, kCreateNew };

// How MoveFile treats an existing target and other volumes.
enum class MoveMode {
  kLegacy,   // fail with 183 (POSIX) or the system's code when the target exists
  kReplace,  // replace an existing target; across volumes copy, sync, delete
};

// One entry of a folder listing.
struct FolderEntry {
  std::string name;
  bool is_directory = false;
  bool is_link = false;     // a symbolic link or junction (not followed)
  uint64_t size = 0;        // the whole size, in bytes, when size_known
  // False when the listing gave the kind of the entry but not its size
  // (FolderHandle::List on POSIX): FolderHandle::FileSize tells it.
  bool size_known = true;
};

// A folder held open for a walk. Entries are opened by name relative to it,
// so that neither the depth of a tree nor the length of its paths limits
// what can be reached. The walk's thread lists and opens subfolders; any
// thread may open files through a handle while it is held.
class FolderHandle {
 public:
  virtual ~FolderHandle() = default;  // closes the folder
  // The entries of the folder, without "." and "..", in the file system's
  // order (as ListFolder gives them). The kind of each entry comes from the
  // listing itself; where the listing holds no sizes (POSIX), a file's size
  // is left unknown rather than asked for entry by entry.
  virtual Error List(std::vector<FolderEntry>* entries) = 0;
  // The whole size of the entry `name` (a link to a file gives its
  // target's), without opening it: one status call. 2 when it is gone.
  virtual Error FileSize(const std::string& name, uint64_t* size) = 0;
  // Opens the subfolder `name`. A symbolic link or junction is not
  // followed: 5 (access denied), nothing opened.
  virtual Error OpenSubfolder(const std::string& name,
                              std::unique_ptr<FolderHandle>* folder) = 0;
  // Opens the file `name` for reading, as OpenForReading does (a link to a
  // file is followed; only regular files open).
  virtual Error OpenFile(const std::string& name,
                         std::unique_ptr<ReadableFile>* file) = 0;
  // The volume the entry `name` of the folder is on (the folder itself for
  // ""), without listing or entering it and without following a link: the
  // device number on POSIX, the volume serial number on Win32. Two folders
  // on one mounted file system give the same number.
  virtual Error Volume(const std::string& name, uint64_t* volume) = 0;
  // The stamp of the file `name` (a link to a file gives its target's), as
  // ReadableFile::Stamp gives it once the file is open, taken by name
  // without opening the file: one status call on POSIX, where a change of
  // the file's access rights moves its change time too. Only a regular file
  // gives one: 5 for anything else, 2 when it is gone. 120 for a file not
  // on the folder's file system, or on a file system whose stamps do not
  // follow writes through a shared mapping (ReadableFile::StampFollowsContent);
  // 120 also where a stamp
  // taken without an open could hide that the file cannot be opened now
  // (Win32: another program's share mode refuses readers and moves no
  // time); the caller then opens the file and asks the handle.
  virtual Error StampOf(const std::string& name, FileStamp* stamp) {
    (void)name;
    (void)stamp;
    return kCallNotImplemented;
  }
};

// ---------------------------------------------------------------------------
// Registry

using RegKey = uintptr_t;  // an open key; predefined roots are 0x80000000 + r
inline constexpr RegKey kClassesRoot = 0x80000000u;
inline constexpr RegKey kCurrentUser = 0x80000001u;
inline constexpr RegKey kLocalMachine = 0x80000002u;
inline constexpr RegKey kUsers = 0x80000003u;

// Access masks, as the system defines them.
inline constexpr uint32_t kKeyQueryValue = 0x0001;
inline constexpr uint32_t kKeySetValue = 0x0002;
inline constexpr uint32_t kKeyCreateSubKey = 0x0004;
inline constexpr uint32_t kKeyEnumerateSubKeys = 0x0008;
inline constexpr uint32_t kKeyRead = 0x20019;
inline constexpr uint32_t kKeyWrite = 0x20006;
inline constexpr uint32_t kKeyAllAccess = 0xF003F;
inline constexpr uint32_t kDelete = 0x10000;

// Value types.
inline constexpr uint32_t kRegNone = 0;
inline constexpr uint32_t kRegSz = 1;
inline constexpr uint32_t kRegExpandSz = 2;
inline constexpr uint32_t kRegBinary = 3;
inline constexpr uint32_t kRegDword = 4;
inline constexpr uint32_t kRegMultiSz = 7;

// Disposition reported by CreateKey.
inline constexpr uint32_t kCreatedNewKey = 1;
inline constexpr uint32_t kOpenedExistingKey = 2;

// ---------------------------------------------------------------------------
// System

// A time broken down in the machine's time zone, as the C library's tm:
// month 0-11, day 1-31, years since 1900.
struct LocalTime {
  int32_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

struct OsVersion {
  static constexpr uint32_t kWin32s = 0, kWindows9x = 1, kWindowsNt = 2,
                            kPosix = 100;
  uint32_t platform = kPosix;
  uint32_t major = 0;
  uint32_t minor = 0;
};

// ---------------------------------------------------------------------------
// Processes

// What makes a file itself rather than whatever now bears its name: the
// device and inode (POSIX) or volume serial and file index (Win32), with
// the size and modification time that say whether its content changed.
struct FileIdentity {
  uint64_t volume = 0;
  uint64_t index = 0;
  uint64_t size = 0;
  int64_t modified = 0;  // the system's own units
  bool SameFile(const FileIdentity& other) const {
    return volume == other.volume && index == other.index;
  }
  bool operator==(const FileIdentity&) const = default;
};

// One module of a running process: the file it was loaded from.
struct ProcessModule {
  std::string path;  // the full path as the system names it
  // The file mapped is no longer the one at `path` (deleted or replaced
  // since it was loaded): its path is reported, never opened.
  bool replaced = false;
  bool identity_known = false;
  FileIdentity identity;  // of the file the process has mapped
};

// Access rights to a process, as the system numbers them.
inline constexpr uint32_t kProcessTerminate = 0x0001;
inline constexpr uint32_t kProcessVmRead = 0x0010;
inline constexpr uint32_t kProcessQueryInformation = 0x0400;
// The exit code of a process that still runs.
inline constexpr uint32_t kStillActive = 259;

// One process, held open: it stays the same process for as long as the
// handle lives, even when it ends and its number is given to another
// (POSIX: a pidfd; Win32: the process handle).
class ProcessHandle {
 public:
  virtual ~ProcessHandle() = default;  // closes the handle
  // Its modules, the executable first, then the libraries in the system's
  // order, all of them (no limit on their number or on a path's length).
  // POSIX: the executable, then the distinct regular files mapped
  // executable, in address order; a process under Wine gives the Windows
  // program it runs (the first mapped .exe) first and then every mapped
  // .exe, .dll, .drv and .ocx file. Fails when the process has ended
  // (POSIX and the doubles: 5).
  virtual Error ListModules(std::vector<ProcessModule>* modules) = 0;
  // Opens the file a module was loaded from for reading: the very file the
  // process maps (its identity is checked), never another at its path;
  // 2 when that file cannot be reached.
  virtual Error OpenModule(const ProcessModule& module,
                           std::unique_ptr<ReadableFile>* file) = 0;
  // Ends the process with `exit_code` (POSIX: SIGKILL). 5 when refused or
  // when the process has already ended; never reaches another process.
  virtual Error Terminate(uint32_t exit_code) = 0;
  // Its exit code, kStillActive while it runs (POSIX: 0 once it ended).
  virtual Error ExitCode(uint32_t* code) = 0;
};

// A started thread. Destroying the object without Join detaches it.
class Thread {
 public:
  virtual ~Thread() = default;
  virtual void Join() = 0;
  // True when called from this thread itself.
  virtual bool IsCurrent() const = 0;
};

// Thread priorities as the system numbers them; kPriorityAsCreated leaves
// the priority the thread was created with.
inline constexpr int kPriorityAsCreated = 0x7fffffff;

// A browser's cookie store: which browser ("firefox", "chromium",
// "google-chrome", "brave", "vivaldi", "microsoft-edge"; never holding
// "|"), the profile (its folder name; a "|" in it shown as "?"), the kind
// of store (its table layout) and the file's path. `refused` is not empty
// for a profile that the browser's profile list names but that is not read
// (a profile path that leaves its folder): the reason, and `path` the list.
enum class CookieStoreKind { kFirefox, kChromium };
struct CookieStore {
  std::string browser;
  std::string profile;
  CookieStoreKind kind = CookieStoreKind::kFirefox;
  std::string path;
  std::string refused;
  bool operator==(const CookieStore&) const = default;
};

// One row of a cookie store: its host as the store keeps it (a leading "."
// for a domain cookie), the cookie's name, and when it expires in seconds
// since 1970-01-01 UTC (0: at the end of the browser's session). The value
// is never read.
struct CookieRow {
  std::string host;
  std::string name;
  int64_t expires = 0;
  bool operator==(const CookieRow&) const = default;
};

// One column of a row kept whole: its name, SQLite's type of its value and
// the value (an integer or a real as decimal text, a text or a blob as its
// bytes, "" for null).
enum class CookieValueType { kNull, kInteger, kReal, kText, kBlob };
struct CookieColumn {
  std::string name;
  CookieValueType type = CookieValueType::kNull;
  std::string value;
  bool operator==(const CookieColumn&) const = default;
};
using WholeCookieRow = std::vector<CookieColumn>;
// Called with the rows about to be deleted, inside the transaction: 0 lets
// the deletion go on, an error rolls it back and is the answer.
using KeepCookieRows = std::function<Error(const std::vector<WholeCookieRow>&)>;

class Platform {
 public:
  virtual ~Platform() = default;

  // --- files and folders --------------------------------------------------
  // Opens an existing file for reading. 2 when it does not exist, 3 when its
  // folder does not, 5 when access is refused.
  virtual Error OpenForReading(const std::string& path,
                               std::unique_ptr<ReadableFile>* file) = 0;
  // Opens a file for writing: kTruncate creates or empties it, kAppend
  // creates it or writes at its end, kCreateNew fails with 80 when it exists.
  // kCreateNew never goes through a link: a symbolic link, junction or other
  // reparse point at the name (even one that leads nowhere) is an existing
  // entry (80), so nothing is written where it leads.
  virtual Error OpenForWriting(const std::string& path, WriteMode mode,
                               std::unique_ptr<WritableFile>* file) = 0;
  // Size of an existing file (2 when missing).
  virtual Error FileSize(const std::string& path, uint64_t* size) = 0;
  virtual Error DeleteFile(const std::string& path) = 0;
  virtual Error MoveFile(const std::string& from, const std::string& to,
                         MoveMode mode) = 0;
  // Lists the entries of a folder, without "." and "..", in the file
  // system's order.
  virtual Error ListFolder(const std::string& folder,
                           std::vector<FolderEntry>* entries) = 0;
  // Makes a file writable, visible and not a system file (on POSIX: a
  // writable regular file without execute bits).
  virtual Error SetNormalAttributes(const std::string& path) = 0;
  // Makes every change of the folder's entries (creations, renames) durable.
  virtual Error SyncFolder(const std::string& folder) = 0;
  // Sets a folder's attributes to archive only, which clears read-only,
  // hidden and system on it. POSIX has no such attributes: nothing, 0.
  virtual Error SetFolderArchiveOnly(const std::string& folder) = 0;

  // --- link-safe forms, for the remediation of a detected file -------------
  // They act only on the file that the path names without a link in
  // between: when a folder of a path, or the file itself, is a symbolic
  // link, a junction or another reparse point, the path is refused with 5
  // (access denied) and nothing changes. POSIX opens each folder from "/"
  // (or from the current folder) without following links and acts relative
  // to the last one, so a folder swapped for a link at any moment is
  // refused; Win32 checks each step for a reparse point just before acting.
  //
  // Deletes a file as the system's DeleteFile does: a read-only file stays
  // (5). POSIX unlinks whatever the file's mode, so there a file without
  // any write permission bit is read-only and is refused the same way.
  virtual Error DeleteFileNoLinks(const std::string& path) = 0;
  // MoveFile, with both paths held to the rule above.
  virtual Error MoveFileNoLinks(const std::string& from, const std::string& to,
                                MoveMode mode) = 0;
  // SetNormalAttributes on the file the path names.
  virtual Error SetNormalAttributesNoLinks(const std::string& path) = 0;

  // --- attribute words, and folders ------------------------------------------
  // A file's attributes as one word: on Win32 the system's attribute word,
  // on POSIX the permission and set-id bits of the mode (07777). Both are
  // link-safe as the calls above: a link on the way, or at the name, is
  // refused with 5 and nothing changes. GetAttributesNoLinks gives 2 for a
  // missing file; SetAttributesNoLinks puts back what it gave.
  virtual Error GetAttributesNoLinks(const std::string& path, uint32_t* attributes) = 0;
  virtual Error SetAttributesNoLinks(const std::string& path, uint32_t attributes) = 0;
  // Creates one folder (its parent must exist: 3 otherwise); 183 when the
  // name is taken, by a folder or anything else. POSIX: mode 0700.
  virtual Error CreateFolder(const std::string& path) = 0;

  // --- folder handles, for the directory walk -----------------------------
  // Opens a folder for a walk (FolderHandle). 3 when it does not exist.
  // POSIX follows links in `folder` itself; Win32 reaches paths beyond
  // MAX_PATH through their "\\?\" form.
  virtual Error OpenFolder(const std::string& folder,
                           std::unique_ptr<FolderHandle>* handle) = 0;

  // --- registry -----------------------------------------------------------
  // Creates or opens parent\path. *disposition (may be null) receives
  // kCreatedNewKey or kOpenedExistingKey.
  virtual Error CreateKey(RegKey parent, const std::string& path,
                          uint32_t access, RegKey* key,
                          uint32_t* disposition) = 0;
  // Opens an existing key (2 when it does not exist).
  virtual Error OpenKey(RegKey parent, const std::string& path,
                        uint32_t access, RegKey* key) = 0;
  virtual Error CloseKey(RegKey key) = 0;
  virtual Error SetValue(RegKey key, const std::string& name, uint32_t type,
                         const void* data, uint32_t size) = 0;
  // Reads a value. `data` may be null to ask only for type and size; when
  // *size is too small the result is 234 and *size the size needed.
  virtual Error QueryValue(RegKey key, const std::string& name,
                           uint32_t* type, void* data, uint32_t* size) = 0;
  // Number of values and of subkeys of an open key.
  virtual Error QueryKeyInfo(RegKey key, uint32_t* subkeys,
                             uint32_t* values) = 0;
  // The name of the index-th value / subkey; 259 past the last one.
  virtual Error EnumValueName(RegKey key, uint32_t index,
                              std::string* name) = 0;
  virtual Error EnumKeyName(RegKey key, uint32_t index,
                            std::string* name) = 0;
  virtual Error DeleteValue(RegKey key, const std::string& name) = 0;
  // Deletes parent\path, which must have no subkeys.
  virtual Error DeleteKey(RegKey parent, const std::string& path) = 0;

  // --- registry: saved keys -------------------------------------------------
  // Saves the open key `key`, its values and everything below it, into the
  // new file `path`: 183 (or 80) when a file already has that name, nothing
  // written through a link. Win32: RegSaveKeyA, the system's hive form (the
  // backup privilege must be enabled). POSIX and the doubles: the registry
  // text form (registry_text.h), synced before it is reported saved.
  virtual Error SaveKeyToFile(RegKey key, const std::string& path) = 0;
  // Replaces the values and subkeys of the open key `key` with those saved
  // in `path` by SaveKeyToFile. Win32: RegRestoreKeyA (the restore privilege
  // must be enabled; under Wine it reports success and changes nothing, so
  // a caller that must know checks the key afterwards). POSIX and the
  // doubles: 13 for a file that is not a registry text, and then nothing
  // changes.
  virtual Error RestoreKeyFromFile(RegKey key, const std::string& path) = 0;

  // --- registry: what could not be read -------------------------------------
  // The parts of the registry its store could not read, as they are now:
  // their number, and the first `keep` of them in *parts (emptied first).
  // POSIX: a root file left out by its path, a line of one skipped as
  // "PATH:LINE" (posix_registry.h). Win32: the system's registry, always 0.
  // The memory double: what the test set.
  virtual uint64_t ListUnreadRegistryParts(size_t keep, std::vector<std::string>* parts) = 0;

  // --- processes ----------------------------------------------------------
  // True when the process list can be read (Win32: PSAPI loaded).
  virtual bool ProcessStatusAvailable() = 0;
  virtual Error ListProcessIds(std::vector<uint32_t>* ids) = 0;
  // Paths of the modules of a process, the executable first.
  virtual Error ListProcessModules(uint32_t id,
                                   std::vector<std::string>* paths) = 0;
  // Opens a process with `access` (kProcess* rights). 87 when no process has
  // this number, 5 when access is refused.
  virtual Error OpenProcess(uint32_t id, uint32_t access,
                            std::unique_ptr<ProcessHandle>* process) = 0;
  // The identity of the file at `path` (links followed). 2 when missing.
  virtual Error GetFileIdentity(const std::string& path, FileIdentity* identity) = 0;
  // The name of the program process `id` runs, as the system shows it even
  // for a process that cannot be opened, to name such a process (POSIX: the
  // kernel's name of the process, /proc/ID/comm; Win32: the executable's
  // file name of a tool-help snapshot; the doubles: the file name of its
  // executable). 87 when no process has the number; 120 where the system
  // cannot tell (Windows NT 4.0, which has no tool-help functions).
  virtual Error ProcessName(uint32_t id, std::string* name) {
    (void)id;
    (void)name;
    return kCallNotImplemented;
  }

  // --- system -------------------------------------------------------------
  virtual OsVersion GetOsVersion() = 0;
  virtual uint32_t TickCount() = 0;  // milliseconds, wraps at 2^32
  virtual void Sleep(uint32_t milliseconds) = 0;
  // Seconds since 1970-01-01 UTC.
  virtual int64_t Now() = 0;
  // `seconds` since 1970-01-01 UTC in the machine's time zone; false when
  // the system cannot convert it.
  virtual bool ToLocalTime(int64_t seconds, LocalTime* local) = 0;
  // Starts `work` on a new thread and sets its priority (-2, -1, 0, 1, 2,
  // 15 or kPriorityAsCreated; a refused priority is ignored). Returns 0 and
  // the thread, or the error of a thread that could not be started.
  virtual Error StartThread(std::function<void()> work, int priority,
                            std::unique_ptr<Thread>* thread) = 0;
  // Enables a privilege of the process token by its system name
  // ("SeBackupPrivilege"); nothing on POSIX.
  virtual Error EnablePrivilege(const std::string& name) = 0;
  // The cookie folders of the machine's user, without a trailing separator;
  // not created when absent. Win32: the shell's cookies folder. POSIX: the
  // VELLUM_COOKIES environment variable; without it, with a Wine prefix
  // (VELLUM_WINE_PREFIX, whatever VELLUM_WINE_PREFIX_SCOPE says), the cookie
  // folder of each of the prefix's users who has one, in name order. 2 when
  // there is none.
  virtual Error CookiesFolders(std::vector<std::string>* folders) = 0;
  // The browsers' cookie stores of the machine's user, in a stable order
  // (browser, then profile). POSIX: Firefox's cookies.sqlite in every
  // profile its profiles.ini names, and the Chromium family's Cookies file
  // of "Default" and every profile its Local State lists (see
  // posix/posix_cookie_stores.h), not on a machine that is a Wine prefix;
  // then, with a Wine prefix (VELLUM_WINE_PREFIX, whatever the scope), the
  // stores of its users' Windows browsers. Win32 and the default: none. 2
  // when there is none.
  virtual Error CookieStores(std::vector<CookieStore>* stores) {
    stores->clear();
    return kFileNotFound;
  }
  // Reads the host and the name of every row of `store`, never writing to
  // it nor taking a lock its browser would wait on. 0 and the rows; on
  // failure a Windows error code, no rows, and `reason` a short text for
  // people (without ": "): 13 not a cookie store (not SQLite, damaged, or a
  // schema this code does not know), 5 not a regular file (a link, a FIFO)
  // or unreadable, 8 too large, 32 locked so that it cannot be read, 2 gone.
  // The default: 120.
  virtual Error ReadCookieStore(const CookieStore& store, std::vector<CookieRow>* rows,
                                std::string* reason) {
    (void)store;
    rows->clear();
    *reason = "cookie stores cannot be read here";
    return kCallNotImplemented;
  }
  // Deletes the rows of `store` with `host` and `name`, in one transaction
  // on the store itself, and makes the change reach its main file (the
  // write-ahead log is checkpointed); the store passes SQLite's integrity
  // check before and after. `keep` (when not empty) is given the rows whole
  // before they go. Never while its browser runs, never waiting on
  // a lock. 0 and the rows deleted, whole (none: 0 and no rows); on failure
  // nothing changed, a Windows error code and `reason` a short text for
  // people: 170 the browser runs on the profile, 32 locked by another
  // program, 13 not a cookie store (not SQLite, damaged, a schema this code
  // does not know), 5 not a regular file (a link, a FIFO) or not writable,
  // 2 gone. The default: 120.
  virtual Error DeleteCookieRows(const CookieStore& store, const std::string& host,
                                 const std::string& name, const KeepCookieRows& keep,
                                 std::vector<WholeCookieRow>* removed, std::string* reason) {
    (void)store, (void)host, (void)name, (void)keep;
    removed->clear();
    *reason = "cookie stores cannot be changed here";
    return kCallNotImplemented;
  }
  // Puts `rows` back into `store`, whole, in one transaction changed as
  // DeleteCookieRows changes it (the same refusals). A row whose host, name
  // and path (and Firefox's origin attributes, the Chromium family's top
  // frame site) a row of the store has already refuses all of them with 80,
  // unless `replace`: the row of the store is then deleted first; 80 too
  // when another row holds its id. The default: 120.
  virtual Error InsertCookieRows(const CookieStore& store, const std::vector<WholeCookieRow>& rows,
                                 bool replace, std::string* reason) {
    (void)store, (void)rows, (void)replace;
    *reason = "cookie stores cannot be changed here";
    return kCallNotImplemented;
  }
  // The first file of the registry that could not be read or parsed when
  // the registry last read it, by its path; "" when every one was read, or
  // when the registry is not read from such files (Win32, the doubles).
  // POSIX: on a Wine prefix (VELLUM_WINE_PREFIX) its system.reg, user.reg
  // or userdef.reg, looked at again when it changed since it was read; a
  // missing file is not one of them (the prefix has no such root yet).
  virtual std::string UnreadableRegistryFile() { return ""; }
  // Unregisters the COM server of a module (a DLL or OCX file) without
  // loading it into this process, so that none of its code runs here.
  // Returns 0 when it was unregistered, -2 when it cannot be loaded, -3 when
  // it exports no "DllUnregisterServer", -4 when that failed.
  // Win32: the system's unregistration tool (regsvr32 /u /s) in a child
  // process started without a shell, the path its one quoted argument (a
  // path holding a double quote, or passing through a link, is refused:
  // -2), under a token without privileges (when none can be made the tool
  // does not run: -2), given 10 seconds (then ended: -4); its exit code 0
  // gives 0, 3 gives -2, 4 gives -3, any other -4. POSIX: there is no COM;
  // the module is never loaded: -2.
  virtual int32_t UnregisterModule(const std::string& path) = 0;

  // --- text ---------------------------------------------------------------
  // Converts 8-bit text to UTF-16 as the system's multibyte converter does:
  // `length` bytes, or up to and including the terminating zero when -1.
  // With out null, returns the number of UTF-16 units needed; otherwise
  // writes at most `capacity` units and returns the number written (0 on
  // failure). POSIX reads UTF-8; a byte that is not valid UTF-8 becomes the
  // character of the same value.
  virtual int ToWide(const char* text, int length, char16_t* out,
                     int capacity) = 0;
  // A system length-prefixed wide string of `length` units (copied from
  // `text`, or zeroed when it is null), or null when it cannot be allocated.
  virtual char16_t* AllocWideString(const char16_t* text, uint32_t length) = 0;
  virtual void FreeWideString(char16_t* text) = 0;
};

// The process's platform: created at first use and never destroyed.
Platform& DefaultPlatform();

}  // namespace vellum::platform

#endif  // VELLUM_PLATFORM_PLATFORM_H_
