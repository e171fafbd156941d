// ItemListFile: an ItemList written to a file and read back, the form of the
// detection list files (SaveSpywareList, LoadSpywareList and the data
// folder's "spyware.dat").
//
// A list file is a sequence of cipher records (32-bit padded length P,
// 32-bit plain length L, P enciphered bytes; see cipher_records.h), one per
// entry in list order, each enciphered with the list key. The plain bytes of
// a record are one serialised ItemRecord, all numbers 32-bit little-endian:
//
//   id, type, digest state, object kind, discovery time
//   name length, name bytes        (length 0xFFFFFFFF: the text is absent)
//   key length, key text bytes
//   location length, location bytes
//   data length, data text bytes
//   number of sizes, the sizes (ascending, unsigned)
//   number of threat identifiers, the identifiers (ascending, signed)
//
// so 44 bytes plus the texts and 4 bytes per number. The auto status and the
// quarantine path are not stored: a loaded detection carries no automatic
// action.
//
// Hostile files: a record is read only when its lengths are sound (P a
// multiple of 8, 0 < L <= P) and P is at most kMaxRecordLength; its buffer is
// sized from P. Anything else, and a record cut short, ends the load with the
// entries read before it. Inside a record nothing is read past its L bytes:
// a text length or a count that runs past them stops the reading of that
// record, whose later fields keep their initial values, and the record is
// added with what was read. A list holds records of one type: the first
// record read sets it, and a record of another type is left out.
//
// One instance is used by one thread at a time; the platform must outlive it.
#ifndef VELLUM_DETECTIONS_ITEM_LIST_FILE_H_
#define VELLUM_DETECTIONS_ITEM_LIST_FILE_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "records/item_list.h"
#include "records/item_record.h"

namespace vellum {

class ItemListFile {
 public:
  // The largest plain length the reader takes from a file. Records written
  // by Save are as long as their entry needs (a few hundred bytes for a
  // detection); only an entry holding more than a mebibyte of text makes
  // one longer, and a load then ends at it.
  static constexpr size_t kMaxRecordLength = size_t{1} << 20;

  explicit ItemListFile(platform::Platform& platform);

  // Replaces the content of `path` with one record per entry of `list`, in
  // list order, each written whole whatever its length. An empty list
  // leaves an empty file. The file is replaced atomically (see
  // platform/atomic_file.h): when the write fails, an old file stays as it
  // was and a missing one stays missing. The list is walked with its own
  // walk position, so afterwards (for a non-empty list) the current record
  // is the last entry and the walk is at the end. Returns 0 or the error of
  // the write.
  platform::Error Save(ItemList& list, const std::string& path);

  // Clears `list`, then adds the entries of `path` in file order (ItemList
  // rules: type-0 entries are numbered 1, 2, 3 ... afresh, duplicates of
  // other types are refused; a record of another type than the first is
  // left out). Returns false when the file cannot be opened
  // (the list is then empty), true otherwise, also when a damaged record
  // ended the reading early.
  bool Load(ItemList& list, const std::string& path);

  // The serialised form of `record` (see above).
  static std::string SerializeRecord(const ItemRecord& record);
  // Reads the serialised `plain` bytes into `record`, which should be a
  // fresh record: fields that `plain` does not hold keep their values.
  // Returns false when a field ran past `plain` (the fields before it are
  // read, none after it).
  static bool ParseRecord(std::string_view plain, ItemRecord* record);

 private:
  platform::Platform& platform_;
};

}  // namespace vellum

#endif  // VELLUM_DETECTIONS_ITEM_LIST_FILE_H_
