// The folders a scan of a Wine prefix as a whole walks. `wineboot -i` links
// each prefix user's Desktop, Documents, Downloads, Music, Pictures and
// Videos (drive_c/users/USER/NAME) to folders of the Linux home, and the
// folder walk never follows a link: so the scan walks drive_c and, as
// folders of their own, the targets of those links.
//
// Folders are compared by their real paths (links and ".." resolved). A
// target is walked once however many links lead to it, and not at all when
// it lies inside a folder the scan walks anyway (drive_c, another target,
// or a folder the user named); drive_c itself is left to a target that
// holds it (a Desktop linked to the home folder that holds ~/.wine). A link
// whose target is not a folder, and every other link, is not followed.
#ifndef VELLUM_TOOLS_VELLUM_PREFIX_ROOTS_H_
#define VELLUM_TOOLS_VELLUM_PREFIX_ROOTS_H_

#include <string>
#include <vector>

namespace vellum::cli {

// A user folder of the prefix that is a link, and the folder it leads to.
struct LinkedFolder {
  std::string link;    // PREFIX/drive_c/users/USER/NAME
  std::string target;  // its real path
};

struct PrefixRoots {
  // The folders to walk, in order: drive_c (unless a target holds it), then
  // the targets, in the order of the users' names and of the six names.
  std::vector<std::string> folders;
  // The linked folders whose targets the scan walks for them (as folders
  // of their own or inside one of them), in the same order.
  std::vector<LinkedFolder> followed;
  // The linked folders not followed because their targets are walked
  // anyway (inside drive_c or a folder the user named).
  std::vector<LinkedFolder> covered;
};

// True when `path` (a link a folder scan did not enter) is one of the linked
// user folders of `roots`, followed or covered: the folder above it is
// compared by its real path.
bool IsLinkedUserFolder(const PrefixRoots& roots, const std::string& path);

// The six user folders Wine links to the home.
inline constexpr const char* kLinkedUserFolders[] = {"Desktop", "Documents", "Downloads",
                                                     "Music",   "Pictures",  "Videos"};

// The roots of a whole-prefix scan of `prefix` (absolute). `walked`: the
// folders the scan walks besides (the user's own paths); with `recurse`
// false nothing is inside anything (only the same folder twice is one).
PrefixRoots WholePrefixRoots(const std::string& prefix, const std::vector<std::string>& walked,
                             bool recurse);

}  // namespace vellum::cli

#endif  // VELLUM_TOOLS_VELLUM_PREFIX_ROOTS_H_
