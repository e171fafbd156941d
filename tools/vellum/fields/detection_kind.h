// The kinds of detection (VELLUM_FOUND_* of vellum/vellum.h) in words: the
// word each kind shows as in the command's text, JSON and journal, and which
// kinds are traces in the registry. Pure functions of the code: a code
// outside VELLUM_FOUND_* is "unknown" and no registry kind.
#ifndef VELLUM_TOOLS_VELLUM_FIELDS_DETECTION_KIND_H_
#define VELLUM_TOOLS_VELLUM_FIELDS_DETECTION_KIND_H_

#include <cstdint>
#include <string>

namespace vellum::cli {

// The kind's word: "file-digest", "file-rule", "process", "startup-value",
// "registry-key", "class-key", "uninstall-entry", "cookie",
// "registry-value"; "unknown" for a code outside VELLUM_FOUND_*.
std::string KindName(int32_t kind);
// True for the registry kinds: start-up value, registry key,
// class-identifier key, uninstall entry, registry value.
bool IsRegistryKind(int32_t kind);

}  // namespace vellum::cli

#endif  // VELLUM_TOOLS_VELLUM_FIELDS_DETECTION_KIND_H_
