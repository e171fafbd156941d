// SetScanFilter: what the directory scans leave out.
#include <string>

#include "exports/engine_pointer.h"
#include "scan/glob_pattern.h"

// The host's header states both limits as macros of its own; the build stops when they part from
// the limits enforced here.
static_assert(VELLUM_FILTER_PATTERNS_KEPT == vellum::kMostFilterPatterns);
static_assert(VELLUM_FILTER_PATTERN_MAX == vellum::kLongestGlob);

using vellum::Shielded;
using vellum::TheEngine;

namespace {

// A decimal count of bytes, digits only, at most 2^64 - 1.
bool ParseBytes(const char* text, uint64_t* bytes) {
  if (text == nullptr || *text == '\0') return false;
  uint64_t value = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(*c - '0');
    // Tested before multiplying, so the value cannot wrap. With 1844674407370955161 read so far, a
    // next digit of 5 gives exactly 2^64 - 1 and passes, while a 6 lowers the bound to
    // 1844674407370955160 and is refused.
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  *bytes = value;
  return true;
}

vellum_long AddPattern(std::vector<std::string>* patterns, const char* value) {
  if (value == nullptr) return VELLUM_FILTER_REFUSED;
  std::string error;
  // Compiling serves as a test alone; the list keeps the text. It comes before the size test, so a
  // malformed pattern is refused even when the list is full. A duplicate takes up a place of its
  // own.
  if (!vellum::GlobPattern::Compile(value, &error)) return VELLUM_FILTER_REFUSED;
  if (patterns->size() >= vellum::kMostFilterPatterns) return VELLUM_FILTER_FULL;
  patterns->push_back(value);
  return VELLUM_FILTER_OK;
}

}  // namespace

extern "C" {

vellum_long VELLUM_CALL SetScanFilter(vellum_long setting, const char* value) {
  vellum::ScanEngine* engine = TheEngine();
  if (engine == nullptr) return VELLUM_FILTER_NO_ENGINE;
  // Memory that runs out: the settings stay as they were.
  return Shielded(VELLUM_FILTER_FULL, [&]() -> vellum_long {
    // Changes are made on a copy that goes back to the engine only on success, so a refusal at any
    // step leaves the old settings in force.
    vellum::DirectoryFilterSettings settings = engine->FilterSettings();
    vellum_long result = VELLUM_FILTER_OK;
    switch (setting) {
      case VELLUM_FILTER_CLEAR:
        settings = vellum::DirectoryFilterSettings();
        break;
      case VELLUM_FILTER_EXCLUDE_FILE: {
        // A pattern that ends with a separator names folders only.
        const std::string text = value != nullptr ? value : "";
        // A null value counts as empty text here and passes on to AddPattern, which refuses it.
        if (!text.empty() && (text.back() == '/' || text.back() == '\\')) {
          return VELLUM_FILTER_REFUSED;
        }
        result = AddPattern(&settings.excluded_files, value);
        break;
      }
      case VELLUM_FILTER_EXCLUDE_FOLDER:
        result = AddPattern(&settings.excluded_folders, value);
        break;
      case VELLUM_FILTER_LARGEST_FILE: {
        if (value == nullptr) {
          // Null lifts the limit, whereas "0" sets a limit of zero bytes.
          settings.largest_file.reset();
          break;
        }
        uint64_t bytes = 0;
        if (!ParseBytes(value, &bytes)) return VELLUM_FILTER_REFUSED;
        settings.largest_file = bytes;
        break;
      }
      case VELLUM_FILTER_ONE_FILE_SYSTEM:
        if (value == nullptr || std::string(value) == "0") {
          settings.one_file_system = false;
        } else if (std::string(value) == "1") {
          settings.one_file_system = true;
        } else {
          return VELLUM_FILTER_REFUSED;
        }
        break;
      default:
        return VELLUM_FILTER_REFUSED;
    }
    if (result == VELLUM_FILTER_OK) engine->ReplaceFilterSettings(std::move(settings));
    return result;
  });
}

}  // extern "C"
