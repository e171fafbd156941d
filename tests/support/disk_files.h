// ReadFileBytes / WriteFileBytes: a real file's whole content, for tests that
// plant files on disk and compare them afterwards. A file that cannot be
// read reads as empty; a write that fails leaves what the stream made.
#ifndef VELLUM_TESTS_SUPPORT_DISK_FILES_H_
#define VELLUM_TESTS_SUPPORT_DISK_FILES_H_

#include <fstream>
#include <sstream>
#include <string>

namespace vellum::test_support {

inline std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace vellum::test_support

#endif  // VELLUM_TESTS_SUPPORT_DISK_FILES_H_
