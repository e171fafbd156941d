// Opening a folder through its path one component at a time, from "/",
// none of them through a symbolic link (O_NOFOLLOW at every step), so that
// a link planted in any folder on the way is refused, never followed: the
// restore places its files in a folder so opened, the scan log opens its
// file in one. POSIX only.
#ifndef VELLUM_TOOLS_VELLUM_POSIX_FOLDERS_NO_LINKS_H_
#define VELLUM_TOOLS_VELLUM_POSIX_FOLDERS_NO_LINKS_H_

#include <string>

namespace vellum::cli::host {

// The descriptor of the folder at absolute `path`, open for the caller to
// close; with `make_missing`, missing components are made (mode 0700).
// -1 with `*error` ("PATH: reason"); when a component is a symbolic link,
// `*link` is its path (else empty) and `*error` says "PATH is a symbolic
// link".
int OpenFolderNoLinks(const std::string& path, bool make_missing, std::string* link,
                      std::string* error);

}  // namespace vellum::cli::host

#endif  // VELLUM_TOOLS_VELLUM_POSIX_FOLDERS_NO_LINKS_H_
