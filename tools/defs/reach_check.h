// ReachCheck: the records of a definitions source that the engine loads but
// that can never match what their section matches, each named by its line
// for a warning of `compile`:
//  - a [CLSIDKey] key prefix whose last name is already a class id in
//    braces, or that does not end in "\" (each [CLSID] class id is appended
//    to the prefix as it stands);
//  - a [CLSIDKey] or [Registry] root index above 6, which names no registry
//    root; a [Registry] record with an empty key path;
//  - an [Extensions] extension holding ".", which no path gives (the
//    extension is the text after a path's last ".");
//  - a [FileMD5], [FileSHA1] or [FileSHA256] record whose size is outside
//    the sizes of the files a scan digests (100 to 2000000000 bytes);
//  - an [Inclusions] rule with neither folder nor sizes (a rule without
//    folder matches only a file of a size it lists);
//  and, in a full source only (a delta's other records are in the file it
//  updates):
//  - [MD5] records while no [Extensions] record lets a file reach the digest
//    test (at the first MD5 record);
//  - a record that finds a threat (ActiveX, AddRemove, CLSID, Cookies,
//    Inclusions, MD5, the file digests, Registry, Startup) under an id that no [SpywareInfo]
//    record names.
// Removals in a delta source are not checked: they name what the file holds.
#ifndef VELLUM_TOOLS_DEFS_REACH_CHECK_H_
#define VELLUM_TOOLS_DEFS_REACH_CHECK_H_

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vellum::defs {

struct LineWarning {
  size_t line = 0;
  std::string text;
};

class ReachCheck {
 public:
  explicit ReachCheck(bool delta) : delta_(delta) {}

  // One compiled record of `section`: `bytes` as the record holds them after
  // its operation byte; `removal` for a "-" record of a delta source.
  void Record(int32_t section, bool removal, std::string_view bytes, size_t line);

  // Every warning (those of single records in record order, then those that
  // needed the whole source); call once, after the last record.
  std::vector<LineWarning> Finish();

 private:
  struct ThreatUse {
    size_t line;
    int32_t section;
    int32_t id;
  };
  void Warn(size_t line, std::string text);

  bool delta_;
  std::vector<LineWarning> warnings_;
  std::set<int32_t> named_;
  std::vector<ThreatUse> uses_;
  size_t first_digest_line_ = 0;
  bool extensions_ = false;
};

}  // namespace vellum::defs

#endif  // VELLUM_TOOLS_DEFS_REACH_CHECK_H_
