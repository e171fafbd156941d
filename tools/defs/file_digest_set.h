// FileDigestSet: the records of the file-digest sections (FileMD5, FileSHA1,
// FileSHA256) of one definitions file as a set of whole records, which the
// engine's tables do not hold; and a delta's merge of such sets, additions
// first, then removals, as the engine merges its other lists. The diff
// compares and merges with it.
#ifndef VELLUM_TOOLS_DEFS_FILE_DIGEST_SET_H_
#define VELLUM_TOOLS_DEFS_FILE_DIGEST_SET_H_

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>

#include "definitions/definitions_writer.h"

namespace vellum::defs {

struct FileDigestRecord {
  int32_t section = 0;
  int32_t id = 0;
  std::string digest;  // upper-case hexadecimal digits
  bool any_size = true;
  uint32_t size = 0;  // 0 with any size

  bool operator<(const FileDigestRecord& other) const {
    return std::tie(section, digest, any_size, size, id) <
           std::tie(other.section, other.digest, other.any_size, other.size, other.id);
  }
  bool operator==(const FileDigestRecord& other) const = default;
};

using FileDigestSet = std::set<FileDigestRecord>;

// The file digests a file's reader hands over: those of a full file in
// `main`, a delta's "+" records in `additions` and "-" records in `removals`.
struct FileDigestSets {
  FileDigestSet main;
  FileDigestSet additions;
  FileDigestSet removals;
  // The reader's on_file_digest slot, filling these sets.
  std::function<void(int32_t, int32_t, int32_t, std::string_view, bool, uint32_t)> Handler();
};

// `base` with `additions` added, then `removals` removed.
FileDigestSet MergedFileDigests(const FileDigestSet& base, const FileDigestSet& additions,
                                const FileDigestSet& removals);

// The records of `first` that `second` lacks.
FileDigestSet FileDigestsMissing(const FileDigestSet& first, const FileDigestSet& second);

// A writer's next_file_digest slot over `set` (which must outlive it), each
// section's records in set order.
std::function<bool(int32_t, FileDigestEntry*)> FileDigestSource(const FileDigestSet& set);

// "FileSHA256 id 4, digest 27..., size *", for messages.
std::string DescribeFileDigest(const FileDigestRecord& record);

}  // namespace vellum::defs

#endif  // VELLUM_TOOLS_DEFS_FILE_DIGEST_SET_H_
