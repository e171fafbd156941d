// Saved keys of an emulated registry: a RegistryTree key written to a file in
// the registry text form, and read back into a key. The POSIX backend and the
// doubles implement Platform::SaveKeyToFile / RestoreKeyFromFile with these,
// over their own files.
#ifndef VELLUM_PLATFORM_REGISTRY_KEY_FILE_H_
#define VELLUM_PLATFORM_REGISTRY_KEY_FILE_H_

#include <string>

#include "platform/platform.h"
#include "platform/registry/registry_tree.h"

namespace vellum::platform {

// The text of `key` (RegistryTree::SaveKey) written to the new file `path`
// of `files` (created new: 80 when the name is taken, a link too), synced
// and closed. Returns 0, or the error of the step that failed (the file may
// then hold part of the text).
Error SaveTreeKeyToFile(Platform& files, RegistryTree& tree, RegKey key,
                        const std::string& path);

// Reads `path` whole (at most 256 MiB: 8 beyond) and replaces the content of
// `key` with it (RegistryTree::RestoreKey): 0, the error of the read, or 13
// for a text that does not parse (nothing changes).
Error RestoreTreeKeyFromFile(Platform& files, RegistryTree& tree, RegKey key,
                             const std::string& path);

}  // namespace vellum::platform

#endif  // VELLUM_PLATFORM_REGISTRY_KEY_FILE_H_
