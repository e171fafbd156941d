// FileDigestIndex: the digests of files of any name (the FileMD5, FileSHA1
// and FileSHA256 sections), one sorted flat array per algorithm of (digest
// bytes, threat id, size rule), with the sizes the records list and whether
// any record takes a file of any size.
//
// Records are added unordered while a file is read (Add), merged with a
// delta's additions and removals (Merge), and ordered once at the end of a
// load (Seal); the lookups are made on a sealed index only. A record equal
// in digest, id and size rule to one present is kept once. A delta's
// removal takes away the record equal to it in digest, id and size rule
// (the record vellum-defs diff writes for a record that went), and leaves
// the other records of the digest.
//
// The lookups are const and lock nothing: any number of threads may make
// them at once while nobody changes the index. When memory runs out,
// std::bad_alloc propagates from Add, Merge and Seal.
#ifndef VELLUM_DEFINITIONS_FILE_DIGEST_INDEX_H_
#define VELLUM_DEFINITIONS_FILE_DIGEST_INDEX_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <tuple>
#include <vector>

#include "cipher/digest_set.h"
#include "records/flat_rows.h"
#include "records/number_set.h"

namespace vellum {

class FileDigestIndex {
 public:
  // One record as added and as walked.
  struct Record {
    int32_t id = 0;
    bool any_size = true;  // false: only files of `size` bytes
    uint32_t size = 0;
  };

  // Adds a record of the digest kind `kind` (kDigestMd5, kDigestSha1 or
  // kDigestSha256) whose digest is `digest_text`: upper-case or lower-case
  // hexadecimal digits, two a byte, as many as the kind's digest has. False
  // (nothing added) for another kind or text.
  bool Add(DigestKinds kind, std::string_view digest_text, const Record& record);

  // Adds every record of `additions`, then removes from this index every
  // record equal to one of `removals`, for each kind.
  void Merge(const FileDigestIndex& additions, const FileDigestIndex& removals);

  // Orders the records, drops repeated ones and gathers the listed sizes:
  // called once at the end of a load, before any lookup.
  void Seal();

  // True when no record of any kind is held.
  bool Empty() const;
  // The number of records of one kind.
  size_t Count(DigestKinds kind) const;

  // The kinds with a record that could match a file of `size` bytes: those
  // with a record of any size, or one whose size is `size`. 0 when none
  // could (and then nothing need be read for this index).
  DigestKinds KindsFor(uint64_t size) const;
  // True when a record of some kind takes files of any size: then every
  // file in the digest window is read for this index, whatever its size.
  bool AnySize() const;

  // Adds to *threats the ids of every record whose digest is one of
  // `digests` (of the kinds it holds) and whose size rule takes `size`.
  // True when one was added.
  bool Find(const Digests& digests, uint64_t size, ThreatIdSet* threats) const;

  // Calls `visit` with each record of `kind` and its digest text (upper
  // case), in digest order.
  void ForEach(DigestKinds kind,
               const std::function<void(std::string_view digest_text, const Record&)>& visit)
      const;

 private:
  template <size_t kWidth>
  struct Row {
    std::array<uint8_t, kWidth> digest{};
    int32_t id = 0;
    uint32_t size = 0;
    uint8_t any_size = 1;
  };
  template <size_t kWidth>
  struct Table {
    FlatRows<Row<kWidth>> rows;         // sorted by Seal
    std::vector<uint32_t> sizes;        // the listed sizes, sorted, once each
    bool any_size = false;              // a record takes any size
  };
  using Tables = std::tuple<Table<kMd5Size>, Table<platform::kSha1Size>,
                            Table<platform::kSha256Size>>;

  Tables tables_;
};

}  // namespace vellum

#endif  // VELLUM_DEFINITIONS_FILE_DIGEST_INDEX_H_
