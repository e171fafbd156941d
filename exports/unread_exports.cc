// GetUnreadEntry and GetSkippedLink: what the last directory scan could not
// read, and the links to folders it did not enter, read under the engine
// lock in any state (during a scan, what it counted so far).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string_view>

#include "detections/unread_entries.h"
#include "exports/engine_pointer.h"
#include "text/caller_text.h"

using vellum::Shielded;
using vellum::TheEngine;

static_assert(VELLUM_UNREAD_PATHS_KEPT == vellum::kUnreadPathsKept,
              "the header documents the paths the engine keeps");

namespace {

// One entry of a kept list of paths, as GetUnreadEntry and GetSkippedLink
// give it.
vellum_long PathEntry(const vellum::UnreadEntries& entries, vellum_long index, char* path,
                      vellum_long* length) {
  if (path == nullptr) {
    if (length == nullptr) return VELLUM_QUERY_NONE;
    *length = static_cast<vellum_long>(
        std::min<uint64_t>(entries.Count(), static_cast<uint64_t>(INT32_MAX)));
    return VELLUM_QUERY_OK;
  }
  if (index < 0) return VELLUM_QUERY_NONE;
  const std::string* text = entries.Path(static_cast<size_t>(index));
  if (text == nullptr) return VELLUM_QUERY_NONE;
  const std::string_view fitting = vellum::CutText(*text, VELLUM_UNREAD_PATH_MAX - 1);
  std::memcpy(path, fitting.data(), fitting.size());
  path[fitting.size()] = '\0';
  if (length != nullptr) *length = static_cast<vellum_long>(fitting.size());
  return VELLUM_QUERY_OK;
}

}  // namespace

extern "C" {

vellum_long VELLUM_CALL GetUnreadEntry(vellum_long index, char* path,
                                       vellum_long* length) {
  vellum::ScanEngine* engine = TheEngine();
  if (engine == nullptr) return VELLUM_QUERY_NONE;
  return Shielded(VELLUM_QUERY_NONE, [&]() -> vellum_long {
    std::lock_guard<std::recursive_mutex> guard(engine->Lock());
    return PathEntry(engine->Unread(), index, path, length);
  });
}

vellum_long VELLUM_CALL GetSkippedLink(vellum_long index, char* path,
                                       vellum_long* length) {
  vellum::ScanEngine* engine = TheEngine();
  if (engine == nullptr) return VELLUM_QUERY_NONE;
  return Shielded(VELLUM_QUERY_NONE, [&]() -> vellum_long {
    std::lock_guard<std::recursive_mutex> guard(engine->Lock());
    return PathEntry(engine->SkippedLinks(), index, path, length);
  });
}

}  // extern "C"
