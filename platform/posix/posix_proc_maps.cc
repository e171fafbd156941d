/*
 * Turns the text of /proc links and maps files into paths with the identity of the file behind
 * them. ReadMappings passes each line through ParseMapping, which takes a trailing mark at its
 * word, and then asks stat whether the unstripped path is the mapped file after all.
 * ReadExecutableLink settles the same question for a link. The functions share no state, so a
 * result describes the process only as it was when read.
 */
#include "platform/posix/posix_proc_maps.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string_view>
#include <utility>

namespace vellum::platform::posix {

namespace {

constexpr std::string_view kDeletedMark = " (deleted)";

// True when `path` names a regular file of this device and inode.
bool IsFile(const std::string& path, uint64_t device, uint64_t inode) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         static_cast<uint64_t>(info.st_dev) == device &&
         static_cast<uint64_t>(info.st_ino) == inode;
}

}  // namespace

bool ReadLink(const std::string& path, std::string* target) {
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
    if (n < 0) return false;
    // A result that fills the buffer may have been cut short, so it is read again at twice the
    // size: a target of exactly 256 bytes is taken on the second round, with 512.
    if (static_cast<size_t>(n) < buffer.size()) {
      target->assign(buffer.data(), static_cast<size_t>(n));
      return true;
    }
    buffer.resize(buffer.size() * 2);
  }
}

bool StripDeleted(std::string* path) {
  // The comparison is strict, so a text that is nothing but the mark stays as it is and the path
  // never becomes empty.
  if (path->size() > kDeletedMark.size() &&
      std::string_view(*path).substr(path->size() - kDeletedMark.size()) == kDeletedMark) {
    path->resize(path->size() - kDeletedMark.size());
    return true;
  }
  return false;
}

bool ReadExecutableLink(const std::string& link, std::string* path, bool* deleted) {
  if (!ReadLink(link, path)) return false;
  *deleted = false;
  std::string shorter = *path;
  if (!StripDeleted(&shorter)) return true;
  struct stat linked;
  // stat on the link itself reaches the running file even when its name is gone, which gives the
  // identity to compare with.
  if (::stat(link.c_str(), &linked) == 0 &&
      IsFile(*path, static_cast<uint64_t>(linked.st_dev),
             static_cast<uint64_t>(linked.st_ino))) {
    return true;  // the program's own name ends like the mark
  }
  *path = std::move(shorter);
  *deleted = true;
  return true;
}

bool ParseMapping(const std::string& line, Mapping* mapping) {
  size_t at = 0;
  std::string_view fields[5];
  for (std::string_view& field : fields) {
    while (at < line.size() && line[at] == ' ') ++at;
    // Without a further space find gives npos, which min turns into the line's end; fields past
    // the end come out empty.
    const size_t end = std::min(line.find(' ', at), line.size());
    field = std::string_view(line).substr(at, end - at);
    at = end;
  }
  while (at < line.size() && line[at] == ' ') ++at;
  if (at >= line.size() || line[at] != '/') return false;
  // The rest of the line is taken whole, since a path may hold spaces.
  mapping->path = line.substr(at);
  mapping->deleted = StripDeleted(&mapping->path);
  mapping->executable = fields[1].size() >= 3 && fields[1][2] == 'x';
  const std::string device(fields[3]);
  const size_t colon = device.find(':');
  if (colon == std::string::npos) return false;
  const unsigned long major = std::strtoul(device.substr(0, colon).c_str(), nullptr, 16);
  const unsigned long minor = std::strtoul(device.substr(colon + 1).c_str(), nullptr, 16);
  // Both halves are hexadecimal: "08:01" gives makedev(8, 1), the form that st_dev is compared in.
  mapping->device = static_cast<uint64_t>(makedev(major, minor));
  mapping->inode = std::strtoull(std::string(fields[4]).c_str(), nullptr, 10);
  return mapping->inode != 0;
}

std::vector<Mapping> ReadMappings(const std::string& maps_path) {
  std::vector<Mapping> mappings;
  std::ifstream maps(maps_path);
  std::string line;
  while (std::getline(maps, line)) {
    Mapping mapping;
    if (!ParseMapping(line, &mapping)) continue;
    if (mapping.deleted) {
      const std::string whole = mapping.path + std::string(kDeletedMark);
      if (IsFile(whole, mapping.device, mapping.inode)) {
        mapping.path = whole;  // a name that ends like the mark
        mapping.deleted = false;
      }
    }
    mappings.push_back(std::move(mapping));
  }
  return mappings;
}

bool IsWineLoader(const std::string& executable) {
  // Without a slash npos + 1 is 0, so the whole text is the name.
  const std::string name = executable.substr(executable.find_last_of('/') + 1);
  return name == "wine" || name == "wine64" || name == "wine-preloader" ||
         name == "wine64-preloader";
}

}  // namespace vellum::platform::posix
