// Fuzz target: the mirrors file of vellum update as anyone who can write
// the data folder may leave it. Each address read is one non-empty line
// without its line end or trailing blanks, and the list written one a line
// reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/vellum/store/update_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> mirrors = vellum::cli::ParseMirrorList(text);
  std::string written;
  for (const std::string& mirror : mirrors) {
    if (mirror.empty() || mirror.find('\n') != std::string::npos ||
        mirror.back() == ' ' || mirror.back() == '\r') {
      std::abort();
    }
    written += mirror + "\n";
  }
  if (vellum::cli::ParseMirrorList(written) != mirrors) std::abort();
  return 0;
}
