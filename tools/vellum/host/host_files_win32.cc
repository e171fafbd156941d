// The Win32 side of host_files.h. Paths are ANSI texts, as the engine takes
// them, so every call here is an "A" function of the system.
#include <windows.h>
#include <io.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cipher/md5.h"
#include "tools/vellum/host/host_files.h"

namespace vellum::cli::host {

namespace {

// The system error of the last failed call of this file (LastErrorText).
thread_local DWORD last_error = ERROR_SUCCESS;

// The attributes a restore may set; the others are the file system's.
constexpr DWORD kSettableAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                      FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                      FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_OFFLINE |
                                      FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// FILETIME counts 100 ns intervals since 1601-01-01 UTC.
constexpr int64_t kFileTimeOf1970 = 116444736000000000LL;

// FormatMessageA allocates the text, which LocalFree gives back. Inserts are ignored because no
// arguments are passed for placeholders such as %1. Trailing dots, blanks and line ends are cut so
// that the text fits inside a longer message; a code without a text becomes "system error 1234".
std::string SystemMessage(DWORD code) {
  char* text = nullptr;
  const DWORD length = ::FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string message;
  if (length > 0 && text != nullptr) message.assign(text, length);
  if (text != nullptr) ::LocalFree(text);
  while (!message.empty() &&
         (message.back() == '\r' || message.back() == '\n' || message.back() == ' ' ||
          message.back() == '.')) {
    message.pop_back();
  }
  if (message.empty()) message = "system error " + std::to_string(code);
  return message;
}

// Records the system error of the call that just failed.
DWORD Failed() {
  // Must run before any other system call, which could replace the thread's last error.
  last_error = ::GetLastError();
  return last_error;
}

// `path`: the message of the call that just failed; recorded for LastErrorText.
std::string ErrorText(const std::string& path) { return path + ": " + SystemMessage(Failed()); }

bool IsSlash(char c) { return c == '\\' || c == '/'; }

bool HasDrive(const std::string& path) {
  return path.size() >= 2 && path[1] == ':' &&
         ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

// The length of the root of an absolute path: "C:\" 3, "\\server\share\" up
// to and with the separator after the share; 0 for any other path.
size_t RootLength(const std::string& path) {
  // "C:folder" has a drive but no separator after it, so it depends on that drive's current folder
  // and its root length is 0.
  if (HasDrive(path) && path.size() >= 3 && IsSlash(path[2])) return 3;
  if (path.size() >= 2 && IsSlash(path[0]) && IsSlash(path[1])) {
    size_t end = path.find_first_of("\\/", 2);  // after the server
    if (end == std::string::npos) return path.size();
    end = path.find_first_of("\\/", end + 1);  // after the share
    // In "\\srv\data\x" the server ends at index 5 and the share at 10, which gives 11. Without a
    // separator after the share the whole path is the root.
    return end == std::string::npos ? path.size() : end + 1;
  }
  return 0;
}

// Joins the two halves to a count of 100 ns ticks and moves the zero point to 1970: one tick past
// kFileTimeOf1970 gives 100.
int64_t Nanoseconds(const FILETIME& time) {
  ULARGE_INTEGER value;
  value.LowPart = time.dwLowDateTime;
  value.HighPart = time.dwHighDateTime;
  return (static_cast<int64_t>(value.QuadPart) - kFileTimeOf1970) * 100;
}

// The reverse of Nanoseconds. Division drops toward zero, so a negative remainder needs one more
// step down: -150 gives quotient -1 and remainder -50, then tick -2, which is -200 ns. 250 gives
// tick 2.
FILETIME FileTime(int64_t nanoseconds) {
  int64_t ticks = nanoseconds / 100;
  if (nanoseconds % 100 < 0) ticks -= 1;  // toward the earlier tick
  ticks += kFileTimeOf1970;
  if (ticks < 0) ticks = 0;
  ULARGE_INTEGER value;
  value.QuadPart = static_cast<ULONGLONG>(ticks);
  FILETIME time;
  time.dwLowDateTime = value.LowPart;
  time.dwHighDateTime = value.HighPart;
  return time;
}

// Owns one system handle and closes it on every way out. As with a destructor in general no result
// gets back to the caller, so code that writes calls Close() and checks it.
class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() {
    if (valid()) ::CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return handle_; }
  // CreateFileA reports failure with INVALID_HANDLE_VALUE, not with null; both count as no handle.
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  bool Close() {
    const HANDLE handle = handle_;
    // Once this is set, a second Close() does nothing and returns true, and the destructor does
    // nothing either. The failure branches of CopyNewFile and WriteFileAtomically depend on that.
    handle_ = INVALID_HANDLE_VALUE;
    return handle == INVALID_HANDLE_VALUE || ::CloseHandle(handle) != 0;
  }

 private:
  HANDLE handle_;
};

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE OpenForReading(const std::string& path) {
  return ::CreateFileA(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                       FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
}

// Fails when the name is taken. Share mode 0 keeps others from opening or deleting the file while
// this handle is open, so callers must close it before they call DeleteFileA.
HANDLE CreateNew(const std::string& path) {
  return ::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
}

// The facts of what `path` names, a link or junction followed.
bool FollowedInformation(const std::string& path, BY_HANDLE_FILE_INFORMATION* information) {
  // Asks for attributes only, not for the content. FILE_FLAG_BACKUP_SEMANTICS is required to open
  // a folder; as FILE_FLAG_OPEN_REPARSE_POINT is not given, the open goes through a link to its
  // target.
  Handle handle(::CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle.valid()) {
    Failed();
    return false;
  }
  if (::GetFileInformationByHandle(handle.get(), information) == 0) {
    Failed();
    return false;
  }
  return true;
}

bool WriteAll(HANDLE handle, const char* bytes, size_t count) {
  while (count > 0) {
    // WriteFile takes a 32-bit count, so large buffers go in pieces of at most 1 GiB: 2.5 GiB
    // takes at least three calls.
    const DWORD chunk = count > (1u << 30) ? (1u << 30) : static_cast<DWORD>(count);
    DWORD written = 0;
    if (::WriteFile(handle, bytes, chunk, &written, nullptr) == 0 || written == 0) return false;
    bytes += written;
    count -= written;
  }
  return true;
}

// Reads `handle` to its end, handing each piece to `take`; false when a read
// fails or `take` says stop.
template <typename Take>
bool ReadAll(HANDLE handle, Take take) {
  std::vector<char> buffer(1 << 16);
  for (;;) {
    DWORD count = 0;
    if (::ReadFile(handle, buffer.data(), static_cast<DWORD>(buffer.size()), &count, nullptr) ==
        0) {
      return false;
    }
    // A read that succeeds with 0 bytes marks the end of the file.
    if (count == 0) return true;
    if (!take(buffer.data(), static_cast<size_t>(count))) return false;
  }
}

}  // namespace

char Separator() { return '\\'; }

bool ReadFacts(const std::string& path, FileFacts* facts, std::string* error) {
  BY_HANDLE_FILE_INFORMATION information;
  // The code was recorded before the handle closed. ErrorText is not used here, as it would ask
  // the system again and could find a later error.
  if (!FollowedInformation(path, &information)) {
    *error = path + ": " + SystemMessage(last_error);
    return false;
  }
  if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    *error = path + ": not a regular file";
    return false;
  }
  // The size comes in two 32-bit halves: high 1 and low 5 make 4294967301.
  facts->size = (static_cast<uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
  facts->mode = information.dwFileAttributes;
  // Holds attribute bits here, not permissions. The owner fields are left as they were.
  facts->modified_ns = Nanoseconds(information.ftLastWriteTime);
  facts->accessed_ns = Nanoseconds(information.ftLastAccessTime);
  return true;
}

// Nothing is put into `held_` on this system, so there is nothing to close.
SizeLookup::~SizeLookup() = default;

// Each path is looked up in full through ReadFacts; its error text is dropped, since the caller
// learns only true or false.
bool SizeLookup::Size(const std::string& path, uint64_t* size) {
  FileFacts facts;
  std::string error;
  if (!ReadFacts(path, &facts, &error)) return false;
  *size = facts.size;
  return true;
}

bool ReadIdentity(const std::string& path, FileIdentity* identity, std::string* error) {
  // These are the attributes of the name itself, so a link is refused before FollowedInformation
  // would go through it. When the query fails, the code goes on, and FollowedInformation supplies
  // the error.
  const DWORD attributes = ::GetFileAttributesA(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
    *error = path + ": not a regular file";
    return false;
  }
  BY_HANDLE_FILE_INFORMATION information;
  if (!FollowedInformation(path, &information)) {
    *error = path + ": " + SystemMessage(last_error);
    return false;
  }
  identity->device = information.dwVolumeSerialNumber;
  // The file index tells files apart only within one volume, which is why the volume serial goes
  // with it.
  identity->inode =
      (static_cast<uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
  identity->size =
      (static_cast<uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
  identity->modified_ns = Nanoseconds(information.ftLastWriteTime);
  return true;
}

std::vector<std::string> ListFolder(const std::string& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA found;
  const HANDLE search = ::FindFirstFileA((folder + "\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  // FindFirstFileA has already delivered the first entry, so the body runs once before the next is
  // asked for.
  do {
    const std::string name = found.cFileName;
    if (name != "." && name != "..") names.push_back(name);
  } while (::FindNextFileA(search, &found) != 0);
  ::FindClose(search);
  return names;
}

namespace {

// `path` with the short (8.3) names of its existing part written long, so
// that two names of one folder compare equal.
std::string LongForm(const std::string& path) {
  size_t end = path.size();
  // Shortens the path until a part exists, writes that part long and appends the rest. If only
  // "C:\PROGRA~1" of "C:\PROGRA~1\new\x" exists, the third try finds it and "\new\x" is added
  // unchanged. The root is never tried on its own.
  while (end > RootLength(path)) {
    const std::string part = path.substr(0, end);
    if (::GetFileAttributesA(part.c_str()) != INVALID_FILE_ATTRIBUTES) {
      std::vector<char> buffer(MAX_PATH + 1);
      for (;;) {
        const DWORD length =
            ::GetLongPathNameA(part.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return path;
        // A length below the buffer size means that the text fitted. Otherwise the call returned
        // the size it needs, and the loop asks again with a larger buffer.
        if (length < buffer.size()) return std::string(buffer.data(), length) + path.substr(end);
        buffer.resize(length + 1);
      }
    }
    const size_t slash = path.find_last_of("\\/", end - 1);
    if (slash == std::string::npos) break;
    end = slash;
  }
  return path;
}

}  // namespace

std::string ResolvedPath(const std::string& path) {
  // Links are refused on the way of every write; ".", ".." and "/" are
  // folded by the system.
  const std::string absolute = AbsolutePath(path);
  std::vector<char> buffer(MAX_PATH + 1);
  for (;;) {
    const DWORD length = ::GetFullPathNameA(absolute.c_str(), static_cast<DWORD>(buffer.size()),
                                            buffer.data(), nullptr);
    if (length == 0) return absolute;
    if (length < buffer.size()) {
      std::string resolved(buffer.data(), length);
      // "C:\data\" becomes "C:\data", but "C:\" keeps its separator: "C:" alone would mean the
      // current folder of the drive.
      while (resolved.size() > RootLength(resolved) && IsSlash(resolved.back())) {
        resolved.pop_back();
      }
      return LongForm(resolved);
    }
    buffer.resize(length + 1);
  }
}

bool IsSameOrInside(const std::string& path, const std::string& folder) {
  if (folder.empty() || path.size() < folder.size()) return false;
  for (size_t i = 0; i < folder.size(); ++i) {
    const char a = static_cast<char>(std::tolower(static_cast<unsigned char>(path[i])));
    const char b = static_cast<char>(std::tolower(static_cast<unsigned char>(folder[i])));
    // Either separator matches the other, so "C:/data" and "c:\DATA" are the same folder.
    if (a != b && !(IsSlash(a) && IsSlash(b))) return false;
  }
  // After an equal beginning, the folder must end at a separator: with folder "C:\data", the path
  // "C:\data\x" is inside and "C:\database" is not.
  return path.size() == folder.size() || IsSlash(folder.back()) || IsSlash(path[folder.size()]);
}

// The content reaches `target` only by the final move: it is first copied to a staging name and
// compared with the recorded digest there, so a failed copy or a wrong digest leaves an existing
// target as it was. Failures after the staging file is made delete it again.
bool PlaceNewFile(const std::string& content_file, const std::string& target,
                  const FileFacts* facts, bool replace, const std::string& expected_md5,
                  std::vector<std::string>* warnings, std::string* error) {
  const std::string absolute = AbsolutePath(target);
  const std::string folder = FolderOf(absolute);
  // True, with the reason in `*why`, when the target must not be written. It is asked at the
  // start, after the folders are made and just before the move, since the file system may change
  // between these steps. The link check comes first because IsDirectory follows links.
  const auto refusal = [&](std::string* why) {
    const std::string link = FirstLinkOnPath(absolute);
    if (!link.empty()) {
      *why = link + " is a symbolic link or junction; restore to another path";
      return true;
    }
    if (Exists(absolute)) {
      if (IsDirectory(absolute)) {
        *why = absolute + " is a folder; restore to another path";
        return true;
      }
      if (!replace) {
        *why = absolute + " exists; use --force to replace it";
        return true;
      }
    }
    return false;
  };
  if (refusal(error)) return false;
  if (!folder.empty() && !IsDirectory(folder) && !MakeDirectories(folder, error)) return false;
  if (refusal(error)) return false;
  // Beside the target, so that the move stays on one volume.
  const std::string staging = FreshNameBeside(absolute);
  if (!CopyNewFile(content_file, staging, error)) return false;
  if (!expected_md5.empty()) {
    const std::string md5 = DigestOfFile(staging, error);
    // The digests are compared as text, so `expected_md5` must have the form DigestOfFile gives.
    // An unreadable staging file gives "" and also ends here; its `*error` is then kept, as the
    // text below needs a digest.
    if (md5 != expected_md5) {
      ::DeleteFileA(staging.c_str());
      if (!md5.empty()) {
        *error = "the quarantine file does not give back the file that was quarantined (MD5 " +
                 md5 + ", recorded " + expected_md5 + "); it was altered or damaged";
      }
      return false;
    }
  }
  // Without `replace`, MoveFile itself also fails if the name was taken after the last check.
  if (refusal(error) || !MoveFile(staging, absolute, replace, error)) {
    ::DeleteFileA(staging.c_str());
    return false;
  }
  std::string why;
  // The content is already in place, so a failure here adds a warning and the result stays true.
  if (facts != nullptr && !ApplyFacts(absolute, *facts, &why)) {
    warnings->push_back("the attributes and times of " + absolute + " could not be put back (" +
                        why + ")");
  }
  return true;
}

bool ApplyFacts(const std::string& path, const FileFacts& facts, std::string* error) {
  // The times first: a read-only attribute set afterwards does not stand in
  // the way.
  {
    Handle handle(::CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, kShareAll, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle.valid()) {
      *error = ErrorText(path);
      return false;
    }
    const FILETIME accessed = FileTime(facts.accessed_ns);
    const FILETIME modified = FileTime(facts.modified_ns);
    // The null pointer leaves the creation time unchanged. The handle closes at the end of this
    // block, before the attributes are set.
    if (::SetFileTime(handle.get(), nullptr, &accessed, &modified) == 0) {
      *error = ErrorText(path);
      return false;
    }
  }
  // The recorded bits can include ones that SetFileAttributesA cannot set, such as
  // FILE_ATTRIBUTE_COMPRESSED; the mask drops them.
  DWORD attributes = facts.mode & kSettableAttributes;
  // FILE_ATTRIBUTE_NORMAL is valid only on its own and stands for a file with no other attribute
  // set.
  if (attributes == 0) attributes = FILE_ATTRIBUTE_NORMAL;
  if (::SetFileAttributesA(path.c_str(), attributes) == 0) {
    *error = ErrorText(path);
    return false;
  }
  return true;
}

bool Exists(const std::string& path) {
  // The attributes of the name itself: a dangling link is there too.
  return ::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool IsDirectory(const std::string& path) {
  BY_HANDLE_FILE_INFORMATION information;
  return FollowedInformation(path, &information) &&
         (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool IsRegularFile(const std::string& path) {
  BY_HANDLE_FILE_INFORMATION information;
  return FollowedInformation(path, &information) &&
         (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool MakeDirectories(const std::string& path, std::string* error) {
  if (path.empty()) return true;
  // The root is not created, only what follows it: "C:\a\b" makes "C:\a", then "C:\a\b".
  size_t start = RootLength(path);
  if (start == 0 && HasDrive(path)) start = 2;  // "C:folder", relative to the drive
  while (start <= path.size()) {
    size_t slash = path.find_first_of("\\/", start);
    if (slash == std::string::npos) slash = path.size();
    const std::string partial = path.substr(0, slash);
    start = slash + 1;
    if (partial.empty() || IsSlash(partial.back())) continue;  // "\" or a doubled separator
    if (::CreateDirectoryA(partial.c_str(), nullptr) == 0) {
      const DWORD code = ::GetLastError();
      // Access may be denied for a folder that is already there, which is no failure. Because
      // IsDirectory can change the last error, the code is put back before ErrorText reads it.
      if (code != ERROR_ALREADY_EXISTS && !(code == ERROR_ACCESS_DENIED && IsDirectory(partial))) {
        ::SetLastError(code);
        *error = ErrorText(partial);
        return false;
      }
    }
  }
  // ERROR_ALREADY_EXISTS is also the answer when a file has the name, so the result is checked
  // once more.
  if (!IsDirectory(path)) {
    *error = path + ": not a folder";
    return false;
  }
  return true;
}

std::string FirstLinkOnPath(const std::string& path) {
  const std::string absolute = AbsolutePath(path);
  size_t start = RootLength(absolute);
  if (start == 0) return "";
  while (start <= absolute.size()) {
    size_t slash = absolute.find_first_of("\\/", start);
    if (slash == std::string::npos) slash = absolute.size();
    const std::string partial = absolute.substr(0, slash);
    start = slash + 1;
    if (partial.empty() || IsSlash(partial.back())) continue;
    // Describes the last component without following it. The components before it have already
    // passed this test, as the walk starts at the root.
    const DWORD attributes = ::GetFileAttributesA(partial.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) break;  // nothing further exists
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return partial;
  }
  return "";
}

bool CopyNewFile(const std::string& from, const std::string& to, std::string* error) {
  Handle in(OpenForReading(from));
  if (!in.valid()) {
    *error = ErrorText(from);
    return false;
  }
  Handle out(CreateNew(to));
  if (!out.valid()) {
    *error = ErrorText(to);
    return false;
  }
  bool write_failed = false;
  // ReadAll returns false both for a failed read and for a stop by this function; `write_failed`
  // tells which of the two paths the error belongs to.
  const bool copied = ReadAll(in.get(), [&](const char* bytes, size_t count) {
    if (WriteAll(out.get(), bytes, count)) return true;
    write_failed = true;
    return false;
  });
  if (!copied) {
    *error = ErrorText(write_failed ? to : from);
    // A file opened without sharing cannot be deleted while its handle is open. The error text is
    // formed first, since closing and deleting can replace the last error.
    out.Close();
    ::DeleteFileA(to.c_str());
    return false;
  }
  // The flush brings the data to the disk before the copy is reported as done.
  if (::FlushFileBuffers(out.get()) == 0 || !out.Close()) {
    *error = ErrorText(to);
    // Needed when the flush failed; after a Close() that failed, this second one does nothing.
    out.Close();
    ::DeleteFileA(to.c_str());
    return false;
  }
  return true;
}

bool MoveFile(const std::string& from, const std::string& to, bool replace, std::string* error) {
  // Without MOVEFILE_COPY_ALLOWED, a move to another volume fails instead of becoming a copy.
  // Write-through makes the call return only after the move has reached the disk.
  const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
  if (::MoveFileExA(from.c_str(), to.c_str(), flags) == 0) {
    *error = ErrorText(to);
    return false;
  }
  return true;
}

bool RemoveFile(const std::string& path) {
  if (::DeleteFileA(path.c_str()) != 0) return true;
  // A read-only file goes too, as it does on POSIX systems.
  const DWORD code = ::GetLastError();
  const DWORD attributes = ::GetFileAttributesA(path.c_str());
  if (code == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
      (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
      ::SetFileAttributesA(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY) != 0) {
    if (::DeleteFileA(path.c_str()) != 0) return true;
    // Saved first, because putting the attributes back can replace the last error. The file that
    // could not be deleted is read-only again afterwards.
    const DWORD second = ::GetLastError();
    ::SetFileAttributesA(path.c_str(), attributes);
    last_error = second;
    return false;
  }
  last_error = code;
  return false;
}

bool WriteFileAtomically(const std::string& path, const std::string& content, std::string* error) {
  // Beside the target and so on the same volume, as the final move does not copy between volumes.
  const std::string temporary = FreshNameBeside(path);
  Handle out(CreateNew(temporary));
  if (!out.valid()) {
    *error = ErrorText(temporary);
    return false;
  }
  if (!WriteAll(out.get(), content.data(), content.size()) ||
      ::FlushFileBuffers(out.get()) == 0 || !out.Close()) {
    *error = ErrorText(path);
    out.Close();
    ::DeleteFileA(temporary.c_str());
    return false;
  }
  // Until this call succeeds, `path` keeps its old content; a failure removes only the temporary.
  if (::MoveFileExA(temporary.c_str(), path.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
    *error = ErrorText(path);
    ::DeleteFileA(temporary.c_str());
    return false;
  }
  return true;
}

bool ReadWholeFile(const std::string& path, std::string* content) {
  Handle in(OpenForReading(path));
  if (!in.valid()) {
    Failed();
    return false;
  }
  content->clear();
  const bool read = ReadAll(in.get(), [&](const char* bytes, size_t count) {
    content->append(bytes, count);
    // Exactly 256 MiB is still accepted; the first piece beyond it stops the reading, and the
    // function returns false with the text read so far in `*content`.
    return content->size() <= (256u << 20);  // not one of our small files
  });
  if (!read) Failed();
  return read;
}

std::string DigestOfFile(const std::string& path, std::string* error) {
  Handle in(OpenForReading(path));
  if (!in.valid()) {
    *error = ErrorText(path);
    return "";
  }
  Md5Context context;
  const bool read = ReadAll(in.get(), [&](const char* bytes, size_t count) {
    context.Update(bytes, count);
    return true;
  });
  if (!read) {
    *error = ErrorText(path);
    return "";
  }
  return context.FinishHex();
}

std::string AbsolutePath(const std::string& path) {
  if (RootLength(path) > 0) return path;
  std::vector<char> buffer(MAX_PATH + 1);
  if (HasDrive(path) || (!path.empty() && IsSlash(path[0]))) {
    // "C:folder" (relative to that drive's current folder) or "\folder" (on
    // the current drive): the system knows those current folders.
    for (;;) {
      const DWORD length = ::GetFullPathNameA(path.c_str(), static_cast<DWORD>(buffer.size()),
                                              buffer.data(), nullptr);
      if (length == 0) return path;
      if (length < buffer.size()) return std::string(buffer.data(), length);
      buffer.resize(length + 1);
    }
  }
  for (;;) {
    const DWORD length =
        ::GetCurrentDirectoryA(static_cast<DWORD>(buffer.size()), buffer.data());
    if (length == 0) return path;
    if (length < buffer.size()) {
      std::string absolute(buffer.data(), length);
      // The current folder ends in a separator only when it is a root such as "C:\"; others get
      // one here.
      if (absolute.empty() || !IsSlash(absolute.back())) absolute += '\\';
      return path.empty() ? absolute : absolute + path;
    }
    buffer.resize(length + 1);
  }
}

std::string FolderOf(const std::string& path) {
  const size_t root = RootLength(path);
  const size_t slash = path.find_last_of("\\/");
  if (slash == std::string::npos) {
    // The drive is kept, as "" would mean the current folder of whichever drive is current.
    return HasDrive(path) ? path.substr(0, 2) : "";  // "C:name"
  }
  // The root stays whole: "C:\name" gives "C:\", and "\\srv\share\name" gives "\\srv\share\".
  if (root > 0 && slash < root) return path.substr(0, root);  // in the root
  if (slash == 0) return path.substr(0, 1);                    // "\name"
  if (HasDrive(path) && slash == 2) return path.substr(0, 3);  // "C:\name"
  return path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of("\\/");
  // Index 1 is the colon, so the name starts at index 2.
  if (slash == std::string::npos && HasDrive(path)) slash = 1;  // "C:name"
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string FreshNameBeside(const std::string& path) {
  // The process number keeps two processes from starting at the same count in the usual case. The
  // name is not reserved; CreateNew fails if another takes it first.
  for (unsigned number = static_cast<unsigned>(::GetCurrentProcessId()) * 1000u;; ++number) {
    std::string candidate = path + ".vellum-" + std::to_string(number);
    if (!Exists(candidate)) return candidate;
  }
}

std::string ProgramFolder() {
  std::vector<char> buffer(MAX_PATH + 1);
  for (;;) {
    const DWORD length =
        ::GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return "";
    // A path that does not fit is cut off and the call returns the buffer size, not the size
    // needed, so the buffer is doubled until the length is smaller.
    if (length < buffer.size()) return FolderOf(std::string(buffer.data(), length));
    // Ends the doubling: from 261 characters, seven steps reach 33408, and if that is still too
    // small the folder counts as unknown.
    if (buffer.size() > 32768) return "";
    buffer.resize(buffer.size() * 2);
  }
}

std::string Environment(const char* name) {
  std::vector<char> buffer(256);
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD length =
        ::GetEnvironmentVariableA(name, buffer.data(), static_cast<DWORD>(buffer.size()));
    // A variable that is set but empty gives "" as well, the same as one that is unset.
    if (length == 0) return "";
    if (length < buffer.size()) return std::string(buffer.data(), length);
    buffer.resize(length + 1);
  }
}

bool IsTerminal(std::FILE* stream) {
  // _isatty answers true for any character device (NUL too); a console
  // answers GetConsoleMode.
  const int descriptor = _fileno(stream);
  if (descriptor < 0 || _isatty(descriptor) == 0) return false;
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode) != 0;
}

int TerminalWidth(std::FILE* stream) {
  const int descriptor = _fileno(stream);
  if (descriptor >= 0) {
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
    CONSOLE_SCREEN_BUFFER_INFO information;
    if (handle != INVALID_HANDLE_VALUE &&
        ::GetConsoleScreenBufferInfo(handle, &information) != 0) {
      // Both edges are part of the window: left 0 and right 119 make 120 columns. The window is
      // measured because the screen buffer can be wider than what is visible.
      const int width = information.srWindow.Right - information.srWindow.Left + 1;
      if (width > 0) return width;
    }
  }
  const std::string columns = Environment("COLUMNS");
  const int parsed = columns.empty() ? 0 : std::atoi(columns.c_str());
  return parsed > 0 && parsed < 10000 ? parsed : 80;
}

std::string LastErrorText() {
  // A later success does not clear the recorded code, so this must be asked directly after the
  // failure. The record belongs to the calling thread; without one, the thread's current system
  // error is used.
  return SystemMessage(last_error != ERROR_SUCCESS ? last_error : ::GetLastError());
}

}  // namespace vellum::cli::host
