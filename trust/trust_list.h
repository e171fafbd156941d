// TrustList: the threats the user trusts, kept as the engine's trust list
// and in the trust file "TRUSTED.DAT" of the data folder, and IsTrusted,
// which the scans ask before they record a detection.
//
// The trust list is an ItemList of type-1 records (ordered by id, a second
// record of an id refused): id = the threat's definition id, name = its
// threat name, or "Unknown" when the loaded definitions hold no threat of
// that id. The engine owns it through a std::unique_ptr, and null means
// that nothing is trusted: an empty or missing trust file leaves it null.
//
// The trust file is the ids of the list, in list order, as 32-bit
// little-endian values, with nothing else: no header, no count, not
// enciphered. Every change rewrites it whole, atomically (see
// platform/atomic_file.h), so it always holds the old or the new ids. On
// reading, a last part of fewer than 4 bytes is ignored.
//
// Threats are named by the threat-name table of the loaded definitions
// (type-7 records: id = threat id, name = threat name; null when no
// definitions are loaded, and then no threat can be named). The table is
// only read, and its walk position is left where it was.
//
// A TrustList is a short-lived view: it works on the engine's list slot
// and names the trust file from the data folder given; the slot and the
// platform must outlive it. It takes no lock; the engine's callers hold the
// engine lock around every change and walk (see engine/engine_trust.h).
#ifndef VELLUM_TRUST_TRUST_LIST_H_
#define VELLUM_TRUST_TRUST_LIST_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "records/item_list.h"
#include "records/item_record.h"

namespace vellum {

class TrustList {
 public:
  // The trust file's name in the data folder. (File names on Windows ignore
  // letter case; on POSIX this one spelling is used for reading and
  // writing.)
  static constexpr char kFileName[] = "TRUSTED.DAT";
  // The type of a trusted record, and the name of one whose threat the
  // definitions do not hold.
  static constexpr int32_t kRecordType = 1;
  static constexpr char kUnknownName[] = "Unknown";

  // Results of AddTrust and RemoveTrust.
  static constexpr int32_t kOk = 0;
  static constexpr int32_t kUnknownOrUnsaved = 1;  // no such threat, or the file unwritten
  static constexpr int32_t kNoneTrusted = 2;       // RemoveTrust with nothing trusted

  TrustList(platform::Platform& platform, std::string_view data_folder,
            std::unique_ptr<ItemList>* list);

  // The trust file's path: the data folder, the separator, kFileName.
  const std::string& FilePath() const { return file_path_; }

  // Trusts the threat named `name` (byte for byte, letter case counts) in
  // `spyware_name_table` and rewrites the trust file. kOk; kUnknownOrUnsaved
  // when no table is loaded, `name` is null or names no threat (nothing
  // changes), or when the file cannot be written (the threat stays trusted
  // in memory). Trusting a trusted threat again only rewrites the file.
  int32_t AddTrust(const char* name, const ItemList* spyware_name_table);

  // Rewrites the trust file without the threat named `name`, then rebuilds
  // the list from it (LoadTrustList, which writes *error_word). kOk, also
  // when the threat was not trusted (the file is rewritten unchanged);
  // kUnknownOrUnsaved when no threat has that name (nothing changes) or the
  // file cannot be written (the list is unchanged, *error_word not
  // written); kNoneTrusted when nothing is trusted.
  int32_t RemoveTrust(const char* name, const ItemList* spyware_name_table,
                      int32_t* error_word);

  // Drops the list (null) and empties the trust file; a file that cannot be
  // written is ignored. Always kOk.
  int32_t RemoveAllTrusts();

  // Rebuilds the list from the trust file: one record per value read, named
  // from `spyware_name_table` (or kUnknownName). *error_word (when not
  // null) becomes -1 when the file was read, 0 when it could not be
  // opened. The list is null afterwards when the file held no value.
  // Returns whether anything is trusted.
  bool LoadTrustList(const ItemList* spyware_name_table, int32_t* error_word);

  // The walk of GetTrustedFirst and GetTrustedNext, with the list's own walk
  // position: the first (or next) trusted record, or null when the list is
  // null or the walk has ended.
  const ItemRecord* FirstTrusted();
  const ItemRecord* NextTrusted();

 private:
  // The record of the threat named `name`, or null.
  static const ItemRecord* FindThreat(const char* name, const ItemList* table);
  // Writes the ids of the list, leaving out `left_out` when given.
  platform::Error WriteFile(const int32_t* left_out);

  platform::Platform& platform_;
  std::string file_path_;
  std::unique_ptr<ItemList>* list_;
};

// True when any of the detection's threat identifiers is the id of a
// trusted record. A const lookup in `trust_list` (null: nothing is trusted)
// that moves neither its walk position nor its current record, so scans on
// several threads may ask at once, beside a host's walk of the trusted
// threats, while nobody changes the list.
bool IsTrusted(const ItemList* trust_list, const ItemRecord& detection);

}  // namespace vellum

#endif  // VELLUM_TRUST_TRUST_LIST_H_
