// The platform contract (tests/contract) over the Win32 platform on the
// real system (under Wine), each case in a fresh folder of the temporary
// folder. The link cases use a folder and a link to it that the build
// makes (VELLUM_CONTRACT_LINKS), as Wine makes no links itself; the registry
// cases a key of the current user of their own.
#include <windows.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "contract/platform_contract.h"
#include "platform/platform.h"

namespace vellum::contract {
namespace {

// Deletes everything in `folder` (a link is deleted, never entered), and
// the folder itself when `itself`.
void RemoveTree(const std::string& folder, bool itself) {
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA((folder + "\\*").c_str(), &data);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::string name = data.cFileName;
      if (name == "." || name == "..") continue;
      const std::string path = folder + "\\" + name;
      SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
      if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        DeleteFileA(path.c_str());
      } else if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        RemoveDirectoryA(path.c_str());
      } else {
        RemoveTree(path, true);
      }
    } while (FindNextFileA(find, &data));
    FindClose(find);
  }
  if (itself) RemoveDirectoryA(folder.c_str());
}

// Deletes the key `path` below `parent` with all its subkeys.
void RemoveKey(HKEY parent, const std::string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(parent, path.c_str(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
    return;
  char name[256];
  while (RegEnumKeyA(key, 0, name, sizeof name) == ERROR_SUCCESS) {
    const std::string subkey = name;
    RemoveKey(key, subkey);
    HKEY check = nullptr;
    if (RegOpenKeyExA(key, subkey.c_str(), 0, KEY_READ, &check) == ERROR_SUCCESS) {
      RegCloseKey(check);
      break;  // it stays: stop rather than loop
    }
  }
  RegCloseKey(key);
  RegDeleteKeyA(parent, path.c_str());
}

class Win32Scratch final : public Scratch {
 public:
  Win32Scratch() {
    static int made = 0;
    char temp[MAX_PATH];
    if (GetTempPathA(sizeof temp, temp) == 0) return;
    std::string folder = std::string(temp) + "vellum-contract-" +
                         std::to_string(GetCurrentProcessId()) + "-" +
                         std::to_string(++made);
    if (CreateDirectoryA(folder.c_str(), nullptr)) root_ = folder;
  }
  ~Win32Scratch() override {
    if (!root_.empty()) RemoveTree(root_, true);
    if (!real_.empty()) RemoveTree(real_, false);
    if (!key_.empty()) RemoveKey(HKEY_CURRENT_USER, key_);
  }
  platform::Platform& Platform() override { return platform::DefaultPlatform(); }
  PlatformKind Kind() const override { return PlatformKind::kWin32; }
  const std::string& Root() const override { return root_; }
  uint32_t ReadOnlyAttributes() const override { return FILE_ATTRIBUTE_READONLY; }
  bool LinkedFolder(std::string* real, std::string* link) override {
    const char* links = std::getenv("VELLUM_CONTRACT_LINKS");
    if (links == nullptr || *links == 0) return false;
    real_ = std::string(links) + "\\real";
    RemoveTree(real_, false);
    *real = real_;
    *link = std::string(links) + "\\link";
    return true;
  }
  // Wine shows a symbolic link of the system below it to a file as the
  // file itself, without the reparse point it shows for a link to a
  // folder, and makes no link of its own: there is no link to a file here.
  bool LinkedFile(std::string*, std::string*) override { return false; }
  bool ScratchKey(std::string* path) override {
    key_ = "Software\\Vellum Contract " + std::to_string(GetCurrentProcessId());
    RemoveKey(HKEY_CURRENT_USER, key_);
    *path = key_;
    return true;
  }

 private:
  std::string root_;
  std::string real_;  // emptied after the case
  std::string key_;   // removed after the case
};

INSTANTIATE_TEST_SUITE_P(Win32, PlatformContract,
                         ::testing::Values(ContractPlatform{
                             "Win32", [] { return std::make_unique<Win32Scratch>(); }}),
                         ContractPlatformName);

}  // namespace
}  // namespace vellum::contract
