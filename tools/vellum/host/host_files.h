// The vellum command's access to the machine outside the engine: file facts
// and moves for the quarantine catalogue and the restore, the checks of a
// restore target, the data folder's files, the terminal. One header, a
// POSIX and a Win32 implementation (host_files_posix.cc, host_files_win32.cc).
// Paths are UTF-8 on Linux and ANSI on Windows, as the engine takes them.
#ifndef VELLUM_TOOLS_VELLUM_HOST_FILES_H_
#define VELLUM_TOOLS_VELLUM_HOST_FILES_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#if defined(_WIN32)
// windows.h, which vellum.h brings in through wtypes.h, makes MoveFile a
// macro for MoveFileA. Included here first and the macro dropped, MoveFile
// below is the same name in every file, whichever header comes first.
#include <windows.h>
#undef MoveFile
#endif

namespace vellum::cli::host {

// The folder separator of paths the engine forms ('/' or '\\').
char Separator();

// What a restore puts back besides the bytes.
struct FileFacts {
  uint64_t size = 0;
  uint32_t mode = 0;          // POSIX permission bits; Windows attributes
  int64_t modified_ns = 0;    // nanoseconds since 1970 UTC
  int64_t accessed_ns = 0;
  bool has_owner = false;     // owner and group known (POSIX only)
  uint32_t owner = 0;
  uint32_t group = 0;
};

// What tells one file from another that took its name: the device and
// inode (Windows: volume serial and file index), the size and the
// modification time. A file replaced, even by one of the same size, or
// written to since, has another identity.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  int64_t modified_ns = 0;
  bool operator==(const FileIdentity&) const = default;
};

// Facts of a regular file (a link is followed); false with `*error`.
bool ReadFacts(const std::string& path, FileFacts* facts, std::string* error);
// Sets mode and times of `path` from `facts`; false with `*error`.
bool ApplyFacts(const std::string& path, const FileFacts& facts, std::string* error);

// The sizes of regular files (a link followed, as ReadFacts), looked up one
// after another on one thread. On POSIX a path is looked up relative to
// its folder, held open from the first path in it; a folder is opened
// relative to the deepest folder held above it (up to kHeldFolders are held,
// each inside the one before), so that the folders above are not walked
// again for each file or each folder of a deep tree.
class SizeLookup {
 public:
  SizeLookup() = default;
  ~SizeLookup();
  SizeLookup(const SizeLookup&) = delete;
  SizeLookup& operator=(const SizeLookup&) = delete;
  // False when `path` is not a regular file or cannot be looked up.
  bool Size(const std::string& path, uint64_t* size);

 private:
  static constexpr size_t kHeldFolders = 64;
  struct Held {
    std::string path;
    int fd;
  };
  std::vector<Held> held_;  // each inside the one before; the last is the file's
};

// The identity of the regular file at `path`, a link not followed; false
// with `*error` when there is none.
bool ReadIdentity(const std::string& path, FileIdentity* identity, std::string* error);

// The names in `folder` ("." and ".." left out); empty when it cannot be read.
std::vector<std::string> ListFolder(const std::string& folder);

// The real form of `path`: absolute, every link and "." or ".." of the part
// that exists resolved, the rest taken as written ("." and ".." folded).
std::string ResolvedPath(const std::string& path);
// True when resolved `path` is `folder` or lies inside it (Windows: in any
// letter case).
bool IsSameOrInside(const std::string& path, const std::string& folder);

// Puts the content of `content_file` at `target` as a new file: the folders
// above it (made when missing) are opened without following links, the
// content goes into a staging name created beside it exclusively, is
// checked against `expected_md5` (unless empty), gets the mode, times and
// owner of `facts` (unless nullptr) on the open file, and is moved into
// place without replacing anything (with `replace`, only a regular file is
// replaced). No staging file remains after a failure. `*warnings` gets what
// could not be put back; false with `*error`.
bool PlaceNewFile(const std::string& content_file, const std::string& target,
                  const FileFacts* facts, bool replace, const std::string& expected_md5,
                  std::vector<std::string>* warnings, std::string* error);

// True when something (a file, folder, link, even a dangling one) is there.
bool Exists(const std::string& path);
bool IsDirectory(const std::string& path);  // follows links
bool IsRegularFile(const std::string& path);  // follows links
// Creates `path` and the folders above it as needed.
bool MakeDirectories(const std::string& path, std::string* error);

// The path itself or the first folder above it that is a symbolic link (or,
// on Windows, a junction or other reparse point); empty when there is none.
// Checked from the root down, so that a link planted anywhere on the way is
// found before anything is written through it.
std::string FirstLinkOnPath(const std::string& path);

// Copies `from` to `to`, which must not exist yet; the copy is synced.
bool CopyNewFile(const std::string& from, const std::string& to, std::string* error);
// Moves `from` to `to` on one volume; fails when `to` exists (replace false)
// or replaces it (replace true). The move is made durable as
// WriteFileAtomically's rename is; false with `*error` when that fails
// after the move.
bool MoveFile(const std::string& from, const std::string& to, bool replace, std::string* error);
bool RemoveFile(const std::string& path);
// Writes `content` to `path` through a temporary beside it, synced and
// renamed over the old file; then the folder is synced (on Windows the
// rename is made write-through), so that the rename survives a power cut.
// false with `*error`; when only the folder's sync failed, `path` already
// holds the new content.
bool WriteFileAtomically(const std::string& path, const std::string& content, std::string* error);
// The whole content of a small file; false when it cannot be read.
bool ReadWholeFile(const std::string& path, std::string* content);

// The MD5 digest text (32 upper-case hexadecimal digits) of a file's
// content; empty with `*error` when it cannot be read.
std::string DigestOfFile(const std::string& path, std::string* error);

// The absolute form of `path` (the current folder put before a relative
// one; "." and ".." left as they are).
std::string AbsolutePath(const std::string& path);
// The folder part of `path` ("" when it has none) and the last component.
std::string FolderOf(const std::string& path);
std::string BaseName(const std::string& path);

// A path beside `path` that nothing occupies: path + ".vellum-" + a number.
std::string FreshNameBeside(const std::string& path);

// The folder that holds the running program; "" when unknown.
std::string ProgramFolder();
// An environment variable, "" when unset.
std::string Environment(const char* name);

// True when `stream` is a terminal; its width in columns (80 when unknown).
bool IsTerminal(std::FILE* stream);
int TerminalWidth(std::FILE* stream);

// A text for the system error of the last failed call here.
std::string LastErrorText();

}  // namespace vellum::cli::host

#endif  // VELLUM_TOOLS_VELLUM_HOST_FILES_H_
