// The POSIX backend of the platform layer: files through descriptors,
// processes through /proc (a Wine prefix's programs alone with
// VELLUM_WINE_PREFIX), the registry emulated in text files (or a Wine
// prefix's), threads through POSIX threads with nice values for
// priorities.
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

#include "platform/bstr.h"
#include "platform/platform.h"
#include "platform/posix/posix_cookie_folders.h"
#include "platform/posix/posix_cookie_stores.h"
#include "platform/posix/posix_sqlite_cookie_store.h"
#include "platform/posix/posix_files.h"
#include "platform/posix/posix_folders.h"
#include "platform/posix/posix_link_safe_files.h"
#include "platform/posix/posix_process_scope.h"
#include "platform/posix/posix_processes.h"
#include "platform/posix/posix_registry.h"
#include "platform/registry/registry_key_file.h"
#include "platform/utf8_to_wide.h"

namespace vellum::platform {

char PathSeparator() { return '/'; }

namespace {

// Nice offsets for the system's thread priorities, which are relative to
// the priority of the process: added to the process's nice value (that of
// its main thread), so that a lower priority never raises a thread above
// a process that runs niced.
int NiceOffsetOf(int priority) {
  // The offset is added to the process's nice value, where a larger number means less processor
  // time. In a process at nice 5, priority -1 gives 5 + 5 = 10 and priority 2 gives 5 - 10 = -5. A
  // priority not listed here counts as 0 and leaves the thread at the process's own value.
  switch (priority) {
    case -2: return 10;
    case -1: return 5;
    case 0: return 0;
    case 1: return -5;
    case 2: return -10;
    case 15: return -20;
    default: return 0;
  }
}

// The stack of every engine thread: what Windows gives a thread by default,
// so both products run the same code in the same room. (The system's
// default, often 8 MiB, is more than the process keeps for reuse: a scan's
// helpers would then map and unmap their stacks at each scan, which costs
// every processor running the process a flush of its address cache.)
constexpr size_t kThreadStackBytes = size_t{1} << 20;

// What a started thread runs, handed over to it.
struct ThreadStart {
  std::function<void()> work;
};

void* ThreadMain(void* argument) {
  std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(argument));
  start->work();
  return nullptr;
}

class PosixThread final : public Thread {
 public:
  // Made before the thread starts, so that a started thread always has it.
  void Started(pthread_t thread) {
    thread_ = thread;
    joinable_ = true;
  }
  ~PosixThread() override {
    if (joinable_) ::pthread_detach(thread_);
  }
  void Join() override {
    if (joinable_ && !IsCurrent()) {
      ::pthread_join(thread_, nullptr);
      joinable_ = false;
    }
  }
  bool IsCurrent() const override { return ::pthread_equal(thread_, ::pthread_self()) != 0; }

 private:
  pthread_t thread_{};
  bool joinable_ = false;
};

class PosixPlatform final : public Platform {
 public:
  Error OpenForReading(const std::string& path,
                       std::unique_ptr<ReadableFile>* file) override {
    // The posix:: qualifier is needed here and in the methods below: the bare name would find the
    // member itself and call it without end.
    return posix::OpenForReading(path, file);
  }
  Error OpenForWriting(const std::string& path, WriteMode mode,
                       std::unique_ptr<WritableFile>* file) override {
    return posix::OpenForWriting(path, mode, file);
  }
  Error FileSize(const std::string& path, uint64_t* size) override {
    return posix::FileSize(path, size);
  }
  Error DeleteFile(const std::string& path) override { return posix::DeleteFile(path); }
  Error MoveFile(const std::string& from, const std::string& to,
                 MoveMode mode) override {
    return posix::MoveFile(from, to, mode);
  }
  Error ListFolder(const std::string& folder,
                   std::vector<FolderEntry>* entries) override {
    return posix::ListFolder(folder, entries);
  }
  Error OpenFolder(const std::string& folder,
                   std::unique_ptr<FolderHandle>* handle) override {
    return posix::OpenFolder(folder, handle);
  }
  Error SetNormalAttributes(const std::string& path) override {
    return posix::SetNormalAttributes(path);
  }
  Error SyncFolder(const std::string& folder) override {
    return posix::SyncFolder(folder);
  }
  // POSIX folders have no archive, hidden or system attributes.
  Error SetFolderArchiveOnly(const std::string&) override { return kOk; }
  Error DeleteFileNoLinks(const std::string& path) override {
    return posix::DeleteFileNoLinks(path);
  }
  Error MoveFileNoLinks(const std::string& from, const std::string& to,
                        MoveMode mode) override {
    return posix::MoveFileNoLinks(from, to, mode);
  }
  Error SetNormalAttributesNoLinks(const std::string& path) override {
    return posix::SetNormalAttributesNoLinks(path);
  }
  // The value is a POSIX mode without the file type, not a set of Windows attribute flags: a
  // regular file with st_mode 0100644 gives 0644. SetAttributesNoLinks takes the same form, so a
  // saved value can be given back to it.
  Error GetAttributesNoLinks(const std::string& path, uint32_t* attributes) override {
    return posix::GetAttributesNoLinks(path, attributes);
  }
  Error SetAttributesNoLinks(const std::string& path, uint32_t attributes) override {
    return posix::SetAttributesNoLinks(path, attributes);
  }
  Error CreateFolder(const std::string& path) override {
    return posix::CreateFolder(path);
  }

  // Every change is made under the store's lock (in a Wine prefix refused
  // while its Wine server runs), and in a prefix HKEY_CLASSES_ROOT is mapped.
  template <class Change>
  Error Changing(Change&& change) {
    if (Error refused = registry_.BeginChange()) return refused;
    return registry_.EndChange(change());
  }
  RegKey Map(RegKey key) const { return registry_.Map(key); }
  // A key opened from a root sees the store's files as they are now.
  void RefreshFor(RegKey parent) {
    if (RegistryTree::IsPredefinedRoot(parent)) registry_.Refresh();
  }

  Error CreateKey(RegKey parent, const std::string& path, uint32_t access,
                  RegKey* key, uint32_t* disposition) override {
    RefreshFor(parent);
    // Opening a key that exists changes nothing, and is not refused.
    if (registry_.IsWinePrefix() && key != nullptr &&
        registry_.OpenKey(Map(parent), path, access, key) == kOk) {
      if (disposition != nullptr) *disposition = kOpenedExistingKey;
      return kOk;
    }
    return Changing(
        [&] { return registry_.CreateKey(Map(parent), path, access, key, disposition); });
  }
  Error OpenKey(RegKey parent, const std::string& path, uint32_t access,
                RegKey* key) override {
    RefreshFor(parent);
    return registry_.OpenKey(Map(parent), path, access, key);
  }
  Error CloseKey(RegKey key) override {
    if (registry_.IsWinePrefix() && key == kClassesRoot) return kOk;
    return registry_.CloseKey(key);
  }
  Error SetValue(RegKey key, const std::string& name, uint32_t type,
                 const void* data, uint32_t size) override {
    return Changing([&] { return registry_.SetValue(Map(key), name, type, data, size); });
  }
  Error QueryValue(RegKey key, const std::string& name, uint32_t* type,
                   void* data, uint32_t* size) override {
    return registry_.QueryValue(Map(key), name, type, data, size);
  }
  Error QueryKeyInfo(RegKey key, uint32_t* subkeys, uint32_t* values) override {
    return registry_.QueryKeyInfo(Map(key), subkeys, values);
  }
  Error EnumValueName(RegKey key, uint32_t index, std::string* name) override {
    return registry_.EnumValueName(Map(key), index, name);
  }
  Error EnumKeyName(RegKey key, uint32_t index, std::string* name) override {
    return registry_.EnumKeyName(Map(key), index, name);
  }
  Error DeleteValue(RegKey key, const std::string& name) override {
    return Changing([&] { return registry_.DeleteValue(Map(key), name); });
  }
  Error DeleteKey(RegKey parent, const std::string& path) override {
    return Changing([&] { return registry_.DeleteKey(Map(parent), path); });
  }
  Error SaveKeyToFile(RegKey key, const std::string& path) override {
    return SaveTreeKeyToFile(*this, registry_, Map(key), path);
  }
  Error RestoreKeyFromFile(RegKey key, const std::string& path) override {
    return Changing([&] { return RestoreTreeKeyFromFile(*this, registry_, Map(key), path); });
  }
  uint64_t ListUnreadRegistryParts(size_t keep, std::vector<std::string>* parts) override {
    registry_.Refresh();
    const uint64_t count = registry_.UnreadParts(parts);
    if (parts->size() > keep) parts->resize(keep);
    return count;
  }

  bool ProcessStatusAvailable() override { return true; }
  // The machine's processes, or a Wine prefix's programs alone.
  Error ListProcessIds(std::vector<uint32_t>* ids) override {
    return processes_.ListIds(ids);
  }
  Error ListProcessModules(uint32_t id, std::vector<std::string>* paths) override {
    return processes_.ListModules(id, paths);
  }
  Error OpenProcess(uint32_t id, uint32_t /*access*/,
                    std::unique_ptr<ProcessHandle>* process) override {
    return processes_.Open(id, process);
  }
  Error GetFileIdentity(const std::string& path, FileIdentity* identity) override {
    return posix::GetFileIdentity(path, identity);
  }
  Error ProcessName(uint32_t id, std::string* name) override {
    return posix::ReadProcessName(id, name);
  }

  OsVersion GetOsVersion() override { return OsVersion{}; }
  uint32_t TickCount() override {
    struct timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000 +
                        static_cast<uint64_t>(now.tv_nsec) / 1000000;
    return static_cast<uint32_t>(ms);
  }
  void Sleep(uint32_t milliseconds) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  }
  int64_t Now() override { return static_cast<int64_t>(::time(nullptr)); }
  bool ToLocalTime(int64_t seconds, LocalTime* local) override {
    const time_t value = static_cast<time_t>(seconds);
    struct tm broken;
    if (::localtime_r(&value, &broken) == nullptr) return false;
    *local = LocalTime{broken.tm_year, broken.tm_mon, broken.tm_mday,
                       broken.tm_hour, broken.tm_min, broken.tm_sec};
    return true;
  }
  Error StartThread(std::function<void()> work, int priority,
                    std::unique_ptr<Thread>* thread) override {
    errno = 0;
    int base = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
    if (errno != 0) base = 0;
    std::unique_ptr<ThreadStart> start;
    std::unique_ptr<PosixThread> made;
    try {
      made = std::make_unique<PosixThread>();
      start = std::make_unique<ThreadStart>();
      start->work = [work = std::move(work), priority, base] {
        if (priority != kPriorityAsCreated) {
          // Raising a priority needs privileges: a refusal is ignored.
          const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
          const int nice = std::clamp(base + NiceOffsetOf(priority), -20, 19);
          ::setpriority(PRIO_PROCESS, tid, nice);
        }
        work();
      };
    } catch (...) {
      return kNotEnoughMemory;
    }
    pthread_attr_t attributes;
    if (::pthread_attr_init(&attributes) != 0) return kNotEnoughMemory;
    ::pthread_attr_setstacksize(&attributes, kThreadStackBytes);
    pthread_t started;
    const int error = ::pthread_create(&started, &attributes, ThreadMain, start.get());
    ::pthread_attr_destroy(&attributes);
    if (error != 0) return kNotEnoughMemory;
    start.release();  // the thread's own now
    made->Started(started);
    *thread = std::move(made);
    return kOk;
  }
  Error EnablePrivilege(const std::string&) override { return kOk; }
  Error CookiesFolders(std::vector<std::string>* folders) override {
    const char* value = std::getenv("VELLUM_COOKIES");
    if (value != nullptr && *value != '\0') {
      std::string text = value;
      while (text.size() > 1 && text.back() == '/') text.pop_back();
      *folders = {text};
      return kOk;
    }
    // The users are a Wine prefix's, whether the prefix is the whole
    // machine or its registry and users alone (VELLUM_WINE_PREFIX_SCOPE).
    if (const char* prefix = posix::WinePrefixFromEnvironment()) {
      *folders = posix::WinePrefixCookieFolders(prefix);
      if (!folders->empty()) return kOk;
    }
    return kFileNotFound;
  }
  // The user's browsers keep theirs in the home folder, which is not of a
  // machine that is a Wine prefix; the prefix's users' Windows browsers
  // keep theirs in the prefix, read whatever VELLUM_WINE_PREFIX_SCOPE says
  // (as the cookie folders).
  Error CookieStores(std::vector<CookieStore>* stores) override {
    stores->clear();
    if (!posix::ProcessScope::FromEnvironment().Limited()) *stores = posix::FindUserCookieStores();
    if (const char* prefix = posix::WinePrefixFromEnvironment()) {
      for (CookieStore& store : posix::FindWinePrefixCookieStores(prefix)) {
        stores->push_back(std::move(store));
      }
    }
    return stores->empty() ? kFileNotFound : kOk;
  }
  Error ReadCookieStore(const CookieStore& store, std::vector<CookieRow>* rows,
                        std::string* reason) override {
    return posix::ReadSqliteCookieStore(store, rows, reason);
  }
  Error DeleteCookieRows(const CookieStore& store, const std::string& host,
                         const std::string& name, const KeepCookieRows& keep,
                         std::vector<WholeCookieRow>* removed, std::string* reason) override {
    return posix::DeleteSqliteCookieRows(store, host, name, keep, removed, reason);
  }
  Error InsertCookieRows(const CookieStore& store, const std::vector<WholeCookieRow>& rows,
                         bool replace, std::string* reason) override {
    return posix::InsertSqliteCookieRows(store, rows, replace, reason);
  }
  std::string UnreadableRegistryFile() override { return registry_.UnreadableFile(); }
  // There is no COM here: a module is never loaded, so it cannot be.
  int32_t UnregisterModule(const std::string&) override { return -2; }

  int ToWide(const char* text, int length, char16_t* out, int capacity) override {
    return Utf8ToWide(text, length, out, capacity);
  }
  char16_t* AllocWideString(const char16_t* text, uint32_t length) override {
    // The string comes from BstrAlloc, so it has to be released through FreeWideString and not
    // with free or delete.
    return BstrAlloc(text, length);
  }
  void FreeWideString(char16_t* text) override { BstrFree(text); }

 private:
  posix::PosixRegistry registry_;
  // The environment is read once, when the platform is built, so later changes to it do not alter
  // which processes are listed. CookiesFolders reads it anew at each call.
  const posix::ProcessScope processes_ = posix::ProcessScope::FromEnvironment();
};

}  // namespace

Platform& DefaultPlatform() {
  // The first call builds the platform, and C++ makes that safe when threads race for it. As the
  // object outlives static destruction, detached threads can still use it while the program exits.
  static Platform* const platform = new PosixPlatform();  // never destroyed
  return *platform;
}

}  // namespace vellum::platform
