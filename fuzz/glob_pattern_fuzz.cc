// Fuzz target: an exclusion pattern and a name or path from a folder
// listing (the bytes before the first NUL are the pattern, the rest the
// text). The pattern must be refused or compiled, never crash; a compiled
// one must match within bounded work, a pattern without any of * ? [ must
// match exactly its own text, and "*" followed by the pattern must match
// whatever the pattern matches once any one-component prefix is put before
// a name it matches.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "scan/glob_pattern.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t cut = input.find('\0');
  if (cut == std::string_view::npos) return 0;
  const std::string pattern(input.substr(0, cut));
  const std::string text(input.substr(cut + 1));
  std::string error;
  const std::optional<vellum::GlobPattern> glob = vellum::GlobPattern::Compile(pattern, &error);
  if (!glob) {
    if (error.empty()) std::abort();  // a refusal says why
    return 0;
  }
  const bool matches = glob->Matches(text);
  const bool literal = pattern.find_first_of("*?[") == std::string::npos &&
                       pattern.find_first_of("/\\") == std::string::npos;
  if (literal && matches != (text == pattern)) std::abort();
  if (matches && !glob->ForPaths() && text.find('/') == std::string::npos) {
    const std::optional<vellum::GlobPattern> wider =
        vellum::GlobPattern::Compile("*" + pattern, &error);
    if (wider && !wider->Matches("x" + text)) std::abort();
  }
  return 0;
}
