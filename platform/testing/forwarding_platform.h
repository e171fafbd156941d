// A platform that forwards every operation to another one, so that a test
// double overrides only what it changes.
#ifndef VELLUM_PLATFORM_TESTING_FORWARDING_PLATFORM_H_
#define VELLUM_PLATFORM_TESTING_FORWARDING_PLATFORM_H_

#include "platform/platform.h"

namespace vellum::platform::testing {

class ForwardingPlatform : public Platform {
 public:
  // Holds the target by reference without owning it: it must outlive this object.
  explicit ForwardingPlatform(Platform& target) : target_(target) {}

  Error OpenForReading(const std::string& path,
                       std::unique_ptr<ReadableFile>* file) override {
    return target_.OpenForReading(path, file);
  }
  Error OpenForWriting(const std::string& path, WriteMode mode,
                       std::unique_ptr<WritableFile>* file) override {
    return target_.OpenForWriting(path, mode, file);
  }
  Error FileSize(const std::string& path, uint64_t* size) override {
    return target_.FileSize(path, size);
  }
  Error DeleteFile(const std::string& path) override { return target_.DeleteFile(path); }
  Error MoveFile(const std::string& from, const std::string& to,
                 MoveMode mode) override {
    return target_.MoveFile(from, to, mode);
  }
  Error ListFolder(const std::string& folder,
                   std::vector<FolderEntry>* entries) override {
    return target_.ListFolder(folder, entries);
  }
  Error OpenFolder(const std::string& folder,
                   std::unique_ptr<FolderHandle>* handle) override {
    return target_.OpenFolder(folder, handle);
  }
  Error SetNormalAttributes(const std::string& path) override {
    return target_.SetNormalAttributes(path);
  }
  Error SyncFolder(const std::string& folder) override {
    return target_.SyncFolder(folder);
  }
  Error SetFolderArchiveOnly(const std::string& folder) override {
    return target_.SetFolderArchiveOnly(folder);
  }
  Error DeleteFileNoLinks(const std::string& path) override {
    return target_.DeleteFileNoLinks(path);
  }
  Error MoveFileNoLinks(const std::string& from, const std::string& to,
                        MoveMode mode) override {
    return target_.MoveFileNoLinks(from, to, mode);
  }
  Error SetNormalAttributesNoLinks(const std::string& path) override {
    return target_.SetNormalAttributesNoLinks(path);
  }
  Error GetAttributesNoLinks(const std::string& path, uint32_t* attributes) override {
    return target_.GetAttributesNoLinks(path, attributes);
  }
  Error SetAttributesNoLinks(const std::string& path, uint32_t attributes) override {
    return target_.SetAttributesNoLinks(path, attributes);
  }
  Error CreateFolder(const std::string& path) override {
    return target_.CreateFolder(path);
  }
  Error CreateKey(RegKey parent, const std::string& path, uint32_t access,
                  RegKey* key, uint32_t* disposition) override {
    return target_.CreateKey(parent, path, access, key, disposition);
  }
  Error OpenKey(RegKey parent, const std::string& path, uint32_t access,
                RegKey* key) override {
    return target_.OpenKey(parent, path, access, key);
  }
  Error CloseKey(RegKey key) override { return target_.CloseKey(key); }
  Error SetValue(RegKey key, const std::string& name, uint32_t type,
                 const void* data, uint32_t size) override {
    return target_.SetValue(key, name, type, data, size);
  }
  Error QueryValue(RegKey key, const std::string& name, uint32_t* type,
                   void* data, uint32_t* size) override {
    return target_.QueryValue(key, name, type, data, size);
  }
  Error QueryKeyInfo(RegKey key, uint32_t* subkeys, uint32_t* values) override {
    return target_.QueryKeyInfo(key, subkeys, values);
  }
  Error EnumValueName(RegKey key, uint32_t index, std::string* name) override {
    return target_.EnumValueName(key, index, name);
  }
  Error EnumKeyName(RegKey key, uint32_t index, std::string* name) override {
    return target_.EnumKeyName(key, index, name);
  }
  Error DeleteValue(RegKey key, const std::string& name) override {
    return target_.DeleteValue(key, name);
  }
  Error DeleteKey(RegKey parent, const std::string& path) override {
    return target_.DeleteKey(parent, path);
  }
  Error SaveKeyToFile(RegKey key, const std::string& path) override {
    return target_.SaveKeyToFile(key, path);
  }
  Error RestoreKeyFromFile(RegKey key, const std::string& path) override {
    return target_.RestoreKeyFromFile(key, path);
  }
  uint64_t ListUnreadRegistryParts(size_t keep, std::vector<std::string>* parts) override {
    return target_.ListUnreadRegistryParts(keep, parts);
  }
  bool ProcessStatusAvailable() override { return target_.ProcessStatusAvailable(); }
  Error ListProcessIds(std::vector<uint32_t>* ids) override {
    return target_.ListProcessIds(ids);
  }
  Error ListProcessModules(uint32_t id, std::vector<std::string>* paths) override {
    return target_.ListProcessModules(id, paths);
  }
  Error ProcessName(uint32_t id, std::string* name) override {
    return target_.ProcessName(id, name);
  }
  Error OpenProcess(uint32_t id, uint32_t access,
                    std::unique_ptr<ProcessHandle>* process) override {
    return target_.OpenProcess(id, access, process);
  }
  Error GetFileIdentity(const std::string& path, FileIdentity* identity) override {
    return target_.GetFileIdentity(path, identity);
  }
  OsVersion GetOsVersion() override { return target_.GetOsVersion(); }
  uint32_t TickCount() override { return target_.TickCount(); }
  void Sleep(uint32_t milliseconds) override { target_.Sleep(milliseconds); }
  int64_t Now() override { return target_.Now(); }
  bool ToLocalTime(int64_t seconds, LocalTime* local) override {
    return target_.ToLocalTime(seconds, local);
  }
  Error StartThread(std::function<void()> work, int priority,
                    std::unique_ptr<Thread>* thread) override {
    return target_.StartThread(std::move(work), priority, thread);
  }
  Error EnablePrivilege(const std::string& name) override {
    return target_.EnablePrivilege(name);
  }
  Error CookiesFolders(std::vector<std::string>* folders) override {
    return target_.CookiesFolders(folders);
  }
  Error CookieStores(std::vector<CookieStore>* stores) override {
    return target_.CookieStores(stores);
  }
  Error ReadCookieStore(const CookieStore& store, std::vector<CookieRow>* rows,
                        std::string* reason) override {
    return target_.ReadCookieStore(store, rows, reason);
  }
  Error DeleteCookieRows(const CookieStore& store, const std::string& host,
                         const std::string& name, const KeepCookieRows& keep,
                         std::vector<WholeCookieRow>* removed, std::string* reason) override {
    return target_.DeleteCookieRows(store, host, name, keep, removed, reason);
  }
  Error InsertCookieRows(const CookieStore& store, const std::vector<WholeCookieRow>& rows,
                         bool replace, std::string* reason) override {
    return target_.InsertCookieRows(store, rows, replace, reason);
  }
  std::string UnreadableRegistryFile() override { return target_.UnreadableRegistryFile(); }
  int32_t UnregisterModule(const std::string& path) override {
    return target_.UnregisterModule(path);
  }
  int ToWide(const char* text, int length, char16_t* out, int capacity) override {
    return target_.ToWide(text, length, out, capacity);
  }
  char16_t* AllocWideString(const char16_t* text, uint32_t length) override {
    return target_.AllocWideString(text, length);
  }
  void FreeWideString(char16_t* text) override { target_.FreeWideString(text); }

 protected:
  // Calls made through this reference skip the overrides of the derived class, so an override can
  // do the real operation without calling itself.
  Platform& target() { return target_; }

 private:
  Platform& target_;
};

}  // namespace vellum::platform::testing

#endif  // VELLUM_PLATFORM_TESTING_FORWARDING_PLATFORM_H_
