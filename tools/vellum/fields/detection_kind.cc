/*
 * Maps the engine's kind codes to fixed words and picks out the registry ones; the two functions
 * list the codes separately, so a new registry kind has to be added to both.
 */
#include "tools/vellum/fields/detection_kind.h"

#include "vellum/vellum.h"

namespace vellum::cli {

std::string KindName(int32_t kind) {
  switch (kind) {
    case VELLUM_FOUND_FILE_BY_DIGEST:
      return "file-digest";
    case VELLUM_FOUND_FILE_BY_RULE:
      return "file-rule";
    case VELLUM_FOUND_PROCESS:
      return "process";
    case VELLUM_FOUND_STARTUP_VALUE:
      return "startup-value";
    case VELLUM_FOUND_REGISTRY_KEY:
      return "registry-key";
    case VELLUM_FOUND_CLASS_KEY:
      return "class-key";
    case VELLUM_FOUND_UNINSTALL_ENTRY:
      return "uninstall-entry";
    case VELLUM_FOUND_COOKIE:
      return "cookie";
    case VELLUM_FOUND_REGISTRY_VALUE:
      return "registry-value";
    // The code comes in as a plain int32_t, so a value without a case still gets a word.
    default:
      return "unknown";
  }
}

bool IsRegistryKind(int32_t kind) {
  return kind == VELLUM_FOUND_STARTUP_VALUE || kind == VELLUM_FOUND_REGISTRY_KEY ||
         kind == VELLUM_FOUND_CLASS_KEY || kind == VELLUM_FOUND_UNINSTALL_ENTRY ||
         kind == VELLUM_FOUND_REGISTRY_VALUE;
}

}  // namespace vellum::cli
