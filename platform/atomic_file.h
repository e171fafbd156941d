// WriteFileAtomically: replaces a whole file so that, whatever fails and
// wherever the process stops, the file holds either its old content or the
// new one, never a part of either. CreateTemporaryFile: the one way the
// engine creates each temporary file it writes (this one, the definitions
// rewrite, the quarantine's sealed and unsealed copies), never through a
// link planted at the temporary's name.
//
// The new content goes to a temporary file beside the target (the target's
// path followed by ".tmp", so in the same folder and on the same volume),
// which is synced, closed and renamed over the target (MoveMode::kReplace);
// then the folder is synced so that the rename itself is durable. When a
// step before the rename fails, the temporary is deleted and the target is
// left as it was. Built on the Platform interface alone.
#ifndef VELLUM_PLATFORM_ATOMIC_FILE_H_
#define VELLUM_PLATFORM_ATOMIC_FILE_H_

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace vellum::platform {

// The suffix of the temporary file beside the target.
inline constexpr char kAtomicFileSuffix[] = ".tmp";

// Creates `path` as a new, empty file open for writing. Whatever holds the
// name already (a temporary left by an earlier run, or a symbolic link) is
// deleted first without being opened, then the file is created with
// WriteMode::kCreateNew, which goes through no link. Should anything take
// the name again in between, the creation fails (80) and nothing is
// written anywhere; a folder at the name stays and fails it too. Returns 0
// and the file, or the error of the creation.
Error CreateTemporaryFile(Platform& platform, const std::string& path,
                          std::unique_ptr<WritableFile>* file);

// Writes `bytes` as the whole content of `path`. Returns 0, or the error of
// the first step that failed. A failure of the last step (syncing the
// folder) is reported although the target already holds the new content,
// which may then not survive a power cut; any earlier failure leaves the
// target untouched (a missing target stays missing).
Error WriteFileAtomically(Platform& platform, const std::string& path,
                          std::string_view bytes);
// The same through the temporary `temporary` (in the target's folder), for a
// file that several processes may rewrite at once: each gives a name of its
// own, so that none renames a temporary another is still writing.
Error WriteFileAtomically(Platform& platform, const std::string& path,
                          std::string_view bytes, const std::string& temporary);

}  // namespace vellum::platform

#endif  // VELLUM_PLATFORM_ATOMIC_FILE_H_
