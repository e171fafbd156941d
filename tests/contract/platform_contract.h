// The contract of the platform interface (platform/platform.h) as one suite
// of cases, run over each backend that implements it: the memory double
// (tests/core), the POSIX platform (tests/core, on the real file system) and
// the Win32 platform (tests/windows, under Wine). Each case gets a Scratch:
// a fresh, empty folder of that platform, removed with its content after.
//
// A case that holds on every platform asserts one answer. Where the
// systems themselves differ, the case says what each one does, keyed by
// Scratch::Kind(), and the memory double is held to the system it stands
// for there.
//
// A binary runs the suite by instantiating it with the platforms it has:
//   INSTANTIATE_TEST_SUITE_P(Posix, PlatformContract,
//                            ::testing::Values(ContractPlatform{"Posix", MakeIt}),
//                            ContractPlatformName);
#ifndef VELLUM_TESTS_CONTRACT_PLATFORM_CONTRACT_H_
#define VELLUM_TESTS_CONTRACT_PLATFORM_CONTRACT_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "platform/platform.h"

namespace vellum::contract {

enum class PlatformKind { kMemory, kPosix, kWin32 };

// A fresh folder of one platform for one case.
class Scratch {
 public:
  virtual ~Scratch() = default;
  virtual platform::Platform& Platform() = 0;
  virtual PlatformKind Kind() const = 0;
  // The scratch folder, existing and empty, without a trailing separator.
  virtual const std::string& Root() const = 0;
  // The attribute word (GetAttributesNoLinks) of a read-only file: the
  // read-only bit on Win32 and the double, mode 0444 on POSIX.
  virtual uint32_t ReadOnlyAttributes() const = 0;
  // An empty folder *real and a symbolic link (or junction) *link that
  // leads to it, side by side; false where the platform cannot make one
  // here. The folders are emptied again after the case.
  virtual bool LinkedFolder(std::string* real, std::string* link) = 0;
  // A symbolic link *link to a file that holds *content (the double: a
  // file marked as a link), which the case must not change; false where
  // the platform cannot make one here.
  virtual bool LinkedFile(std::string* link, std::string* content) = 0;
  // A key path below HKEY_CURRENT_USER that no key holds yet, removed with
  // everything below it after the case; false where the case may not write
  // the platform's registry.
  virtual bool ScratchKey(std::string* path) = 0;
};

struct ContractPlatform {
  const char* name;
  std::function<std::unique_ptr<Scratch>()> make;
};

// How GoogleTest shows a parameter: by its name.
inline void PrintTo(const ContractPlatform& platform, std::ostream* out) {
  *out << platform.name;
}

// The name of an instantiation's cases.
inline std::string ContractPlatformName(
    const ::testing::TestParamInfo<ContractPlatform>& info) {
  return info.param.name;
}

class PlatformContract : public ::testing::TestWithParam<ContractPlatform> {
 protected:
  void SetUp() override;
  void TearDown() override { scratch_.reset(); }

  platform::Platform& P() { return scratch_->Platform(); }
  PlatformKind Kind() const { return scratch_->Kind(); }
  // The path of `name` in the scratch folder ("a", or "a" + sep + "b").
  std::string At(const std::string& name) const;
  std::string At(const std::string& folder, const std::string& name) const;
  // Writes `bytes` to `path` in `mode` and closes it; the first error.
  platform::Error Write(const std::string& path, const std::string& bytes,
                        platform::WriteMode mode = platform::WriteMode::kTruncate);
  // The whole content of `path`; the error of the open or of a read.
  platform::Error Read(const std::string& path, std::string* bytes);
  // Read() for a file that must be there: its content, or "<error N>".
  std::string Content(const std::string& path);
  // The stamp of `path` asked of a handle open on it.
  platform::Error StampOfOpen(const std::string& path, platform::FileStamp* stamp);

  std::unique_ptr<Scratch> scratch_;
};

}  // namespace vellum::contract

#endif  // VELLUM_TESTS_CONTRACT_PLATFORM_CONTRACT_H_
