// A fresh data folder under the system's temporary folder for one test,
// removed with everything in it at the end.
#ifndef VELLUM_TESTS_CLI_SCRATCH_DATA_FOLDER_H_
#define VELLUM_TESTS_CLI_SCRATCH_DATA_FOLDER_H_

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace vellum::cli::testing {

// Makes a uniquely named folder on construction and deletes its whole tree on destruction, so
// files in it last only as long as the object. Paths come from operator/; Write and Read are
// static and take full paths.
class ScratchDataFolder {
 public:
  ScratchDataFolder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "vellum-cli-XXXXXX").string();
    // mkdtemp fills in the X's in place, so it needs the writable string.
    if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "no scratch folder";
    path_ = pattern;
  }
  ~ScratchDataFolder() {
    // With an error code remove_all reports a failed removal instead of throwing out of the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDataFolder(const ScratchDataFolder&) = delete;
  ScratchDataFolder& operator=(const ScratchDataFolder&) = delete;

  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  static void Write(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    // A file that cannot be opened reads as an empty string.
    text << in.rdbuf();
    return text.str();
  }

 private:
  std::string path_;
};

}  // namespace vellum::cli::testing

#endif  // VELLUM_TESTS_CLI_SCRATCH_DATA_FOLDER_H_
