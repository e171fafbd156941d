// The Win32 backend of the platform layer: the real Windows APIs. PSAPI is
// loaded at run time; files are opened with read sharing only.
#include <windows.h>
#include <oleauto.h>
#include <shlobj.h>
// The platform interface names its operations as they read; the system's
// macros of the same names must not rename them.
#undef DeleteFile
#undef MoveFile

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <utility>

#include "platform/platform.h"
#include "platform/win32/win32_folders.h"
#include "platform/win32/win32_readable_file.h"
#include "platform/win32/win32_link_safety.h"
#include "platform/win32/win32_module_unregistration.h"
#include "platform/win32/win32_processes.h"

namespace vellum::platform {

char PathSeparator() { return '\\'; }

namespace {

// Owns the handle. INVALID_HANDLE_VALUE marks a closed file, on which every operation returns
// kInvalidHandle. The destructor closes a file left open but drops the result, so a caller that
// must know whether closing worked calls Close itself.
class Win32WritableFile final : public WritableFile {
 public:
  explicit Win32WritableFile(HANDLE handle) : handle_(handle) {}
  ~Win32WritableFile() override {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  Error Append(const void* data, size_t count) override {
    if (handle_ == INVALID_HANDLE_VALUE) return kInvalidHandle;
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (count > 0) {
      DWORD written = 0;
      // WriteFile takes a 32-bit count, so larger data goes out in pieces of at most 1 GiB:
      // 0xA0000000 bytes become two pieces of 0x40000000 and one of 0x20000000. The loop advances
      // by what was written, not by what was asked. After a failure the earlier pieces stay in the
      // file.
      const DWORD chunk = count > 0x40000000 ? 0x40000000 : static_cast<DWORD>(count);
      if (!WriteFile(handle_, bytes, chunk, &written, nullptr)) return GetLastError();
      bytes += written;
      count -= written;
    }
    return kOk;
  }
  Error Sync() override {
    if (handle_ == INVALID_HANDLE_VALUE) return kInvalidHandle;
    return FlushFileBuffers(handle_) ? kOk : GetLastError();
  }
  Error Close() override {
    if (handle_ == INVALID_HANDLE_VALUE) return kInvalidHandle;
    // The member is cleared before the handle is closed, so even after a failed close the
    // destructor does not close the same handle again.
    HANDLE handle = std::exchange(handle_, INVALID_HANDLE_VALUE);
    return CloseHandle(handle) ? kOk : GetLastError();
  }

 private:
  HANDLE handle_;
};

// Carries the work through the single pointer that CreateThread passes on. It lives on the heap
// because StartThread may return before the new thread has read it.
struct ThreadStart {
  std::function<void()> work;
};

// Takes over the ThreadStart and deletes it once the work returns, so whatever the work captured
// is destroyed on this thread.
DWORD WINAPI ThreadMain(LPVOID argument) {
  auto* start = static_cast<ThreadStart*>(argument);
  start->work();
  delete start;
  return 0;
}

// Holds the handle, not the thread's life: destroying the object neither stops the thread nor
// waits for it. A caller that needs the work finished calls Join first.
class Win32Thread final : public Thread {
 public:
  Win32Thread(HANDLE handle, DWORD id) : handle_(handle), id_(id) {}
  ~Win32Thread() override { CloseHandle(handle_); }
  void Join() override {
    // A thread waiting for its own end would wait forever, so a call from the thread itself
    // returns at once.
    if (!IsCurrent()) WaitForSingleObject(handle_, INFINITE);
  }
  bool IsCurrent() const override { return GetCurrentThreadId() == id_; }

 private:
  HANDLE handle_;
  DWORD id_;
};


HKEY AsHkey(RegKey key) { return reinterpret_cast<HKEY>(key); }

class Win32Platform final : public Platform {
 public:
  // Resolves the process functions one by one; any of them may be absent. The methods that list or
  // open processes ask ProcessStatusAvailable before they rely on them. The library is never
  // released, so the pointers stay valid.
  Win32Platform() {
    psapi_ = LoadLibraryA("PSAPI.DLL");
    if (psapi_ != nullptr) {
      status_.enum_processes = reinterpret_cast<decltype(status_.enum_processes)>(
          reinterpret_cast<void*>(GetProcAddress(psapi_, "EnumProcesses")));
      status_.enum_modules = reinterpret_cast<decltype(status_.enum_modules)>(
          reinterpret_cast<void*>(GetProcAddress(psapi_, "EnumProcessModules")));
      status_.module_file_name = reinterpret_cast<decltype(status_.module_file_name)>(
          reinterpret_cast<void*>(GetProcAddress(psapi_, "GetModuleFileNameExA")));
    }
  }

  Error OpenForReading(const std::string& path,
                       std::unique_ptr<ReadableFile>* file) override {
    // Sharing only reads means that the open fails while another handle has the file open for
    // writing, and that none can be opened for writing while this one lives.
    HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return GetLastError();
    *file = std::make_unique<Win32ReadableFile>(handle);
    return kOk;
  }
  Error OpenForWriting(const std::string& path, WriteMode mode,
                       std::unique_ptr<WritableFile>* file) override {
    // The default empties an existing file or creates a new one. kAppend keeps the contents and
    // creates the file if needed; kCreateNew fails when the name is taken.
    DWORD disposition = CREATE_ALWAYS;
    DWORD flags = FILE_ATTRIBUTE_NORMAL;
    if (mode == WriteMode::kAppend) disposition = OPEN_ALWAYS;
    if (mode == WriteMode::kCreateNew) {
      // A reparse point at the name is taken as itself, an existing entry,
      // and never followed to where it leads.
      disposition = CREATE_NEW;
      flags |= FILE_FLAG_OPEN_REPARSE_POINT;
    }
    HANDLE handle = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                disposition, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return GetLastError();
    // The position is set once, here, and each Append continues from it. Other writers are shut
    // out by the sharing mode, so the end does not move in between.
    if (mode == WriteMode::kAppend) SetFilePointer(handle, 0, nullptr, FILE_END);
    *file = std::make_unique<Win32WritableFile>(handle);
    return kOk;
  }
  Error FileSize(const std::string& path, uint64_t* size) override {
    WIN32_FILE_ATTRIBUTE_DATA data;
    // Read from the folder entry without opening the file, so a file that another program holds
    // exclusively can still be measured.
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) {
      return GetLastError();
    }
    *size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return kOk;
  }
  Error DeleteFile(const std::string& path) override {
    return ::DeleteFileA(path.c_str()) ? kOk : GetLastError();
  }
  Error MoveFile(const std::string& from, const std::string& to,
                 MoveMode mode) override {
    // The legacy form fails when the target exists. The other form replaces it, falls back to copy
    // and delete across volumes, and returns only after the move has reached the disk, which
    // SyncFolder relies on.
    const BOOL moved =
        mode == MoveMode::kLegacy
            ? ::MoveFileA(from.c_str(), to.c_str())
            : ::MoveFileExA(from.c_str(), to.c_str(),
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED |
                              MOVEFILE_WRITE_THROUGH);
    return moved ? kOk : GetLastError();
  }
  Error ListFolder(const std::string& folder,
                   std::vector<FolderEntry>* entries) override {
    entries->clear();
    WIN32_FIND_DATAA data;
    // The pattern "*.*" also matches names without a dot. An empty folder string gives "\*.*", the
    // root of the current drive, and "C:" gives that drive's root.
    HANDLE find = FindFirstFileA((folder + "\\*.*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return GetLastError();
    do {
      const std::string name = data.cFileName;
      if (name == "." || name == "..") continue;
      FolderEntry entry;
      entry.name = name;
      entry.is_directory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      // Set for every kind of reparse point, not just symbolic links; a junction has both this and
      // is_directory set.
      entry.is_link = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
      entry.size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
      entries->push_back(std::move(entry));
    } while (FindNextFileA(find, &data));
    FindClose(find);
    return kOk;
  }
  Error OpenFolder(const std::string& folder,
                   std::unique_ptr<FolderHandle>* handle) override {
    return win32::OpenFolder(folder, handle);
  }
  Error SetNormalAttributes(const std::string& path) override {
    // Replaces the whole set of attributes, so read-only, hidden and system are cleared together;
    // a read-only file could otherwise not be deleted or overwritten.
    return SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL) ? kOk
                                                                   : GetLastError();
  }
  // A rename made write-through is durable; folders need no flush here.
  Error SyncFolder(const std::string&) override { return kOk; }
  Error SetFolderArchiveOnly(const std::string& folder) override {
    // Clears read-only, hidden and system on the folder. It remains a folder, since that bit
    // cannot be changed by this call.
    return SetFileAttributesA(folder.c_str(), FILE_ATTRIBUTE_ARCHIVE) ? kOk
                                                                      : GetLastError();
  }
  Error DeleteFileNoLinks(const std::string& path) override {
    // The test in the condition works because kOk is zero: any other code leaves before the file
    // is touched. The other link-refusing operations follow the same pattern.
    if (Error error = win32::RefuseLinks(path)) return error;
    return DeleteFile(path);
  }
  Error MoveFileNoLinks(const std::string& from, const std::string& to,
                        MoveMode mode) override {
    // Both paths are tested before anything moves, so a link in the target leaves the source where
    // it was.
    if (Error error = win32::RefuseLinks(from)) return error;
    if (Error error = win32::RefuseLinks(to)) return error;
    return MoveFile(from, to, mode);
  }
  Error SetNormalAttributesNoLinks(const std::string& path) override {
    if (Error error = win32::RefuseLinks(path)) return error;
    return SetNormalAttributes(path);
  }
  Error GetAttributesNoLinks(const std::string& path, uint32_t* attributes) override {
    if (Error error = win32::RefuseLinks(path)) return error;
    const DWORD word = GetFileAttributesA(path.c_str());
    // The output is written only on success. All 32 bits set is the system's failure mark, not a
    // set of attributes.
    if (word == INVALID_FILE_ATTRIBUTES) return GetLastError();
    *attributes = word;
    return kOk;
  }
  Error SetAttributesNoLinks(const std::string& path, uint32_t attributes) override {
    if (Error error = win32::RefuseLinks(path)) return error;
    // Only these bits can be set; the others (folder, compression, ...)
    // describe the file and stay as they are.
    constexpr DWORD kSettable = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_OFFLINE |
                                FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    // Attributes read earlier can be passed back unchanged: folder, archive and read-only together
    // are 0x31, of which 0x21 is set.
    DWORD word = attributes & kSettable;
    // No bit left means that all of them are to be cleared, which the system expresses as
    // FILE_ATTRIBUTE_NORMAL, a value valid only on its own.
    if (word == 0) word = FILE_ATTRIBUTE_NORMAL;
    return SetFileAttributesA(path.c_str(), word) ? kOk : GetLastError();
  }
  Error CreateFolder(const std::string& path) override {
    // Creates just the last step of the path: its parent must exist, and a folder already there is
    // an error.
    return CreateDirectoryA(path.c_str(), nullptr) ? kOk : GetLastError();
  }

  Error CreateKey(RegKey parent, const std::string& path, uint32_t access,
                  RegKey* key, uint32_t* disposition) override {
    HKEY created = nullptr;
    DWORD how = 0;
    const LONG result = RegCreateKeyExA(AsHkey(parent), path.c_str(), 0, nullptr,
                                        REG_OPTION_NON_VOLATILE, access, nullptr,
                                        &created, &how);
    if (result != ERROR_SUCCESS) return static_cast<Error>(result);
    *key = reinterpret_cast<RegKey>(created);
    if (disposition != nullptr) *disposition = how;
    return kOk;
  }
  Error OpenKey(RegKey parent, const std::string& path, uint32_t access,
                RegKey* key) override {
    HKEY opened = nullptr;
    const LONG result = RegOpenKeyExA(AsHkey(parent), path.c_str(), 0, access, &opened);
    if (result != ERROR_SUCCESS) return static_cast<Error>(result);
    *key = reinterpret_cast<RegKey>(opened);
    return kOk;
  }
  Error CloseKey(RegKey key) override {
    return static_cast<Error>(RegCloseKey(AsHkey(key)));
  }
  Error SetValue(RegKey key, const std::string& name, uint32_t type,
                 const void* data, uint32_t size) override {
    return static_cast<Error>(RegSetValueExA(AsHkey(key), name.c_str(), 0, type,
                                             static_cast<const BYTE*>(data), size));
  }
  Error QueryValue(RegKey key, const std::string& name, uint32_t* type,
                   void* data, uint32_t* size) override {
    DWORD value_type = 0;
    DWORD value_size = size != nullptr ? *size : 0;
    const LONG result =
        RegQueryValueExA(AsHkey(key), name.c_str(), nullptr, &value_type,
                         static_cast<BYTE*>(data), size != nullptr ? &value_size : nullptr);
    if (type != nullptr) *type = value_type;
    if (size != nullptr) *size = value_size;
    return static_cast<Error>(result);
  }
  Error QueryKeyInfo(RegKey key, uint32_t* subkeys, uint32_t* values) override {
    DWORD subkey_count = 0;
    DWORD value_count = 0;
    const LONG result =
        RegQueryInfoKeyA(AsHkey(key), nullptr, nullptr, nullptr, &subkey_count,
                         nullptr, nullptr, &value_count, nullptr, nullptr, nullptr,
                         nullptr);
    if (subkeys != nullptr) *subkeys = subkey_count;
    if (values != nullptr) *values = value_count;
    return static_cast<Error>(result);
  }
  Error EnumValueName(RegKey key, uint32_t index, std::string* name) override {
    char buffer[16384];
    DWORD length = sizeof buffer;
    const LONG result = RegEnumValueA(AsHkey(key), index, buffer, &length, nullptr,
                                      nullptr, nullptr, nullptr);
    if (result == ERROR_SUCCESS) name->assign(buffer, length);
    return static_cast<Error>(result);
  }
  Error EnumKeyName(RegKey key, uint32_t index, std::string* name) override {
    char buffer[256];
    DWORD length = sizeof buffer;
    const LONG result = RegEnumKeyExA(AsHkey(key), index, buffer, &length, nullptr,
                                      nullptr, nullptr, nullptr);
    if (result == ERROR_SUCCESS) name->assign(buffer, length);
    return static_cast<Error>(result);
  }
  Error DeleteValue(RegKey key, const std::string& name) override {
    return static_cast<Error>(RegDeleteValueA(AsHkey(key), name.c_str()));
  }
  Error DeleteKey(RegKey parent, const std::string& path) override {
    return static_cast<Error>(RegDeleteKeyA(AsHkey(parent), path.c_str()));
  }
  // The system's hive form; RegSaveKeyA creates the file new and fails on a
  // name that is taken.
  Error SaveKeyToFile(RegKey key, const std::string& path) override {
    return static_cast<Error>(RegSaveKeyA(AsHkey(key), path.c_str(), nullptr));
  }
  Error RestoreKeyFromFile(RegKey key, const std::string& path) override {
    return static_cast<Error>(RegRestoreKeyA(AsHkey(key), path.c_str(), 0));
  }
  // The system reads its own registry.
  uint64_t ListUnreadRegistryParts(size_t, std::vector<std::string>* parts) override {
    parts->clear();
    return 0;
  }

  bool ProcessStatusAvailable() override { return status_.Available(); }
  Error ListProcessIds(std::vector<uint32_t>* ids) override {
    return win32::ListProcessIds(status_, ids);
  }
  Error ListProcessModules(uint32_t id, std::vector<std::string>* paths) override {
    paths->clear();
    if (!ProcessStatusAvailable()) return kCallNotImplemented;
    HANDLE process = ::OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, id);
    if (process == nullptr) return GetLastError();
    const Error error = win32::ListModulePaths(status_, process, paths);
    CloseHandle(process);
    return error;
  }
  Error OpenProcess(uint32_t id, uint32_t access,
                    std::unique_ptr<ProcessHandle>* process) override {
    if (!ProcessStatusAvailable()) return kCallNotImplemented;
    return win32::OpenProcess(status_, id, access, process);
  }
  Error GetFileIdentity(const std::string& path, FileIdentity* identity) override {
    return win32::GetFileIdentity(path, identity);
  }
  Error ProcessName(uint32_t id, std::string* name) override {
    return win32::ProcessName(id, name);
  }

  OsVersion GetOsVersion() override {
    // This is also the answer when the system gives no version at all: Win32s 0.0.
    OsVersion version{OsVersion::kWin32s, 0, 0};
    OSVERSIONINFOEXA extended = {};
    extended.dwOSVersionInfoSize = sizeof extended;
    // The oldest systems reject the larger structure, and the basic one is tried next. Later
    // systems may report 6.2 to a program whose manifest does not name them, so the result suits
    // tests for a minimum better than exact ones.
    if (!GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&extended))) {
      OSVERSIONINFOA basic = {};
      basic.dwOSVersionInfoSize = sizeof basic;
      if (!GetVersionExA(&basic)) return version;
      extended.dwPlatformId = basic.dwPlatformId;
      extended.dwMajorVersion = basic.dwMajorVersion;
      extended.dwMinorVersion = basic.dwMinorVersion;
    }
    if (extended.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS) {
      version.platform = OsVersion::kWindows9x;
    } else if (extended.dwPlatformId == VER_PLATFORM_WIN32_NT) {
      version.platform = OsVersion::kWindowsNt;
    } else {
      version.platform = OsVersion::kWin32s;
    }
    version.major = extended.dwMajorVersion;
    version.minor = extended.dwMinorVersion;
    return version;
  }
  // Wraps to zero after about 49.7 days; an unsigned difference of two readings is still right
  // across one wrap.
  uint32_t TickCount() override { return GetTickCount(); }
  void Sleep(uint32_t milliseconds) override { ::Sleep(milliseconds); }
  int64_t Now() override { return static_cast<int64_t>(std::time(nullptr)); }
  bool ToLocalTime(int64_t seconds, LocalTime* local) override {
    const __time64_t value = static_cast<__time64_t>(seconds);
    struct tm broken;
    // The fields keep the C library's counting: years from 1900 and months from 0, so March 2024
    // is 124 and 2. Times before 1970 are refused, and the output is then left alone.
    if (_localtime64_s(&broken, &value) != 0) return false;
    *local = LocalTime{broken.tm_year, broken.tm_mon, broken.tm_mday,
                       broken.tm_hour, broken.tm_min, broken.tm_sec};
    return true;
  }
  Error StartThread(std::function<void()> work, int priority,
                    std::unique_ptr<Thread>* thread) override {
    // This object belongs to the new thread as soon as CreateThread succeeds and must not be
    // touched here after that; only on failure is it deleted here.
    auto* start = new (std::nothrow) ThreadStart{std::move(work)};
    if (start == nullptr) return kNotEnoughMemory;
    DWORD id = 0;
    HANDLE handle = CreateThread(nullptr, 0, ThreadMain, start, 0, &id);
    if (handle == nullptr) {
      // Saved before the delete, which may change the thread's last error.
      const Error error = GetLastError();
      delete start;
      return error;
    }
    // The thread is already running, so its first steps may be made at the default priority.
    if (priority != kPriorityAsCreated) SetThreadPriority(handle, priority);
    *thread = std::make_unique<Win32Thread>(handle, id);
    return kOk;
  }
  Error EnablePrivilege(const std::string& name) override {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(),
                          TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) {
      return GetLastError();
    }
    TOKEN_PRIVILEGES privileges = {};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    Error error = kOk;
    // The name is looked up first because the number of a privilege is local to the machine and
    // can differ after a restart.
    if (!LookupPrivilegeValueA(nullptr, name.c_str(), &privileges.Privileges[0].Luid) ||
        !AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr)) {
      error = GetLastError();
    }
    CloseHandle(token);
    return error;
  }

  Error CookiesFolders(std::vector<std::string>* folders) override {
    char path[MAX_PATH] = {};
    // FALSE asks for the path without creating the folder.
    if (!SHGetSpecialFolderPathA(nullptr, path, CSIDL_COOKIES, FALSE)) {
      return kFileNotFound;
    }
    // Trailing separators are removed down to three characters: "C:\a\" becomes "C:\a", while the
    // root "C:\" keeps its own.
    std::string text = path;
    while (text.size() > 3 && text.back() == '\\') text.pop_back();
    *folders = {text};
    return kOk;
  }
  int32_t UnregisterModule(const std::string& path) override {
    return win32::UnregisterModule(path);
  }

  int ToWide(const char* text, int length, char16_t* out, int capacity) override {
    // Without an output buffer the capacity is passed as 0, which makes the system return the
    // needed count. A length of -1 includes the terminator. The cast holds because wchar_t has 16
    // bits on Windows.
    return MultiByteToWideChar(CodePage(), 0, text, length,
                               reinterpret_cast<wchar_t*>(out), out ? capacity : 0);
  }
  // The string carries its own length and may contain zeros. It comes from the automation
  // allocator, so it must be released with FreeWideString and not with delete or free.
  char16_t* AllocWideString(const char16_t* text, uint32_t length) override {
    return reinterpret_cast<char16_t*>(
        SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text), length));
  }
  void FreeWideString(char16_t* text) override {
    // A null pointer is accepted and ignored.
    SysFreeString(reinterpret_cast<BSTR>(text));
  }

 private:
  // Windows 2000 and later: the thread's ANSI code page, chosen once. Older
  // systems: the default ANSI code page of the thread's locale, else the
  // process's, chosen at each conversion.
  UINT CodePage() {
    // Two threads may both find this unset and ask for the version; they reach the same answer, so
    // no lock is needed.
    if (code_page_chosen_.load()) return CP_THREAD_ACP;
    const OsVersion version = GetOsVersion();
    if (version.platform == OsVersion::kWindowsNt && version.major >= 5) {
      code_page_chosen_.exchange(true);
      return CP_THREAD_ACP;
    }
    char digits[8] = {};
    if (GetLocaleInfoA(GetThreadLocale(), LOCALE_IDEFAULTANSICODEPAGE, digits,
                       sizeof digits) > 0) {
      // The page arrives as decimal text: "1252" gives 1252. A locale without an ANSI page answers
      // "0", which leads to the process's page below.
      const UINT page = static_cast<UINT>(std::strtoul(digits, nullptr, 10));
      if (page != 0) return page;
    }
    return CP_ACP;
  }

  HMODULE psapi_ = nullptr;
  // Filled by the constructor and then only passed to the process functions.
  win32::ProcessStatusFunctions status_;
  std::atomic<bool> code_page_chosen_{false};
};

}  // namespace

Platform& DefaultPlatform() {
  // Created on first use, and by one thread only even if several arrive together. Because it is
  // never destroyed, destructors of other static objects can still use it at exit.
  static Platform* const platform = new Win32Platform();  // never destroyed
  return *platform;
}

}  // namespace vellum::platform
