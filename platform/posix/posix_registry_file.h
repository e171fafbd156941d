// The files of the POSIX registry, as the registry reads and replaces them:
// a file's mark (what it is and when it last changed, told without
// following a link), and the replacement of a whole file that keeps its
// access rights and makes a last check before it takes the file's place.
//
// ReplaceRegistryFile writes the text to a temporary beside the file,
// created new (whatever held the name is deleted unopened first, and the
// creation goes through no link), with the mode of the file it replaces and
// its owner and group where the system allows (as root always, else the
// group when the user is one of it); syncs and closes it; asks `ready`
// right before the rename, and renames it over the file only when `ready`
// answers 0; then syncs the folder. On any failure and on a refusal the
// temporary is deleted and the file is as it was. The text may come in
// pieces: a TextSource hands each to the sink it is given, in order, and
// returns 0 or the first error (the sink's, or its own).
#ifndef VELLUM_PLATFORM_POSIX_POSIX_REGISTRY_FILE_H_
#define VELLUM_PLATFORM_POSIX_POSIX_REGISTRY_FILE_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace vellum::platform::posix {

struct FileMark {
  uint64_t device = 0, inode = 0, size = 0;
  int64_t modified_ns = -1;  // -1: missing; -2: never matches (read again)
  int64_t changed_ns = -1;
  bool link = false;  // the name is a symbolic link
};

// The mark of the name `path` (a link's own, not its target's).
FileMark MarkOf(const std::string& path);
// True when two marks say the same file, unchanged.
bool SameMark(const FileMark& a, const FileMark& b);

// See above: 0, the refusal of `ready`, or the error of the step that
// failed.
Error ReplaceRegistryFile(const std::string& path, const std::string& temporary,
                          std::string_view text, const std::function<Error()>& ready);
using TextSink = std::function<Error(std::string_view piece)>;
using TextSource = std::function<Error(const TextSink& sink)>;
Error ReplaceRegistryFile(const std::string& path, const std::string& temporary,
                          const TextSource& text, const std::function<Error()>& ready);

}  // namespace vellum::platform::posix

#endif  // VELLUM_PLATFORM_POSIX_POSIX_REGISTRY_FILE_H_
