/*
 * Changes, saves and walks the list of trusted threats, and answers whether a detection is
 * trusted. The class works on a slot that belongs to its caller, because adding may create the
 * list, and loading or removing replaces it or leaves it null. Threat names are turned into ids
 * through the threat-name table, and only the ids reach the file, so LoadTrustList looks the names
 * up again.
 */
#include "trust/trust_list.h"

#include <mutex>

#include "platform/atomic_file.h"
#include "platform/little_endian.h"

namespace vellum {

namespace {

// The threat-name table is read through type-7 probes.
constexpr int32_t kThreatNameType = 7;

}  // namespace

TrustList::TrustList(platform::Platform& platform, std::string_view data_folder,
                     std::unique_ptr<ItemList>* list)
    : platform_(platform), list_(list) {
  file_path_.assign(data_folder);
  file_path_ += platform::PathSeparator();
  file_path_ += kFileName;
}

const ItemRecord* TrustList::FindThreat(const char* name, const ItemList* table) {
  if (name == nullptr || table == nullptr) return nullptr;
  // A walk by the const iterators: the table's walk position belongs to the
  // host's threat-name cursor.
  const std::string_view wanted(name);
  for (const ItemRecord& threat : *table) {
    // A record without a name equals no text, not even an empty one. The first record with the
    // name wins.
    if (threat.Name() == wanted) return &threat;
  }
  return nullptr;
}

platform::Error TrustList::WriteFile(const int32_t* left_out) {
  std::string bytes;
  if (*list_ != nullptr) {
    for (const ItemRecord& trusted : **list_) {
      if (left_out != nullptr && trusted.Id() == *left_out) continue;
      // Each id takes four bytes, lowest first: 300 is written as 2C 01 00 00. A null list gives
      // no bytes and so an empty file.
      AppendLittle32(static_cast<uint32_t>(trusted.Id()), &bytes);
    }
  }
  return platform::WriteFileAtomically(platform_, file_path_, bytes);
}

int32_t TrustList::AddTrust(const char* name, const ItemList* spyware_name_table) {
  const ItemRecord* threat = FindThreat(name, spyware_name_table);
  if (threat == nullptr) return kUnknownOrUnsaved;
  // The list is changed before the file, since WriteFile takes the ids from the list itself.
  if (*list_ == nullptr) *list_ = std::make_unique<ItemList>();
  ItemRecord trusted;
  trusted.SetType(kRecordType);
  trusted.SetId(threat->Id());
  trusted.SetName(threat->Name().value_or(std::string_view()));
  (*list_)->Add(trusted);  // refused when the id is trusted already
  return WriteFile(nullptr) == platform::kOk ? kOk : kUnknownOrUnsaved;
}

int32_t TrustList::RemoveTrust(const char* name, const ItemList* spyware_name_table,
                               int32_t* error_word) {
  const ItemRecord* threat = FindThreat(name, spyware_name_table);
  if (threat == nullptr) return kUnknownOrUnsaved;
  if (*list_ == nullptr || (*list_)->Empty()) return kNoneTrusted;
  const int32_t id = threat->Id();
  // Here the file comes first: the id is only left out of the bytes, so a failed write returns
  // with the list still complete. The reload then makes the list match the file, and it is null
  // once the last id is gone.
  if (WriteFile(&id) != platform::kOk) return kUnknownOrUnsaved;
  LoadTrustList(spyware_name_table, error_word);
  return kOk;
}

int32_t TrustList::RemoveAllTrusts() {
  // This must come before WriteFile, which would otherwise write the old ids again. Records handed
  // out by the walk are gone from here on.
  list_->reset();
  WriteFile(nullptr);  // nothing trusted: an empty file
  return kOk;
}

bool TrustList::LoadTrustList(const ItemList* spyware_name_table,
                              int32_t* error_word) {
  *list_ = std::make_unique<ItemList>();
  ItemList& list = **list_;
  list.SetFilePath(file_path_);
  // A file that cannot be loaded and one without ids end alike, with a null slot, so callers need
  // only one test for "nothing trusted".
  if (!list.LoadIdFile(platform_, error_word) || list.Empty()) {
    list_->reset();
    return false;
  }
  if (spyware_name_table != nullptr) {
    ItemRecord probe;
    probe.SetType(kThreatNameType);
    // This uses the list's own walk position and leaves it at the end, so a host's walk has to
    // begin again with FirstTrusted after a load.
    for (bool more = list.First(); more; more = list.Next()) {
      ItemRecord* trusted = list.Current();
      probe.SetId(trusted->Id());
      const ItemRecord* threat = spyware_name_table->FindConst(probe);
      // The name does not order a type-1 list: it may change in place.
      if (threat != nullptr && threat->Name()) trusted->SetName(*threat->Name());
    }
  }
  return true;
}

const ItemRecord* TrustList::FirstTrusted() {
  if (*list_ == nullptr || !(*list_)->First()) return nullptr;
  return (*list_)->Current();
}

const ItemRecord* TrustList::NextTrusted() {
  if (*list_ == nullptr || !(*list_)->Next()) return nullptr;
  return (*list_)->Current();
}

bool IsTrusted(const ItemList* trust_list, const ItemRecord& detection) {
  if (trust_list == nullptr) return false;
  ItemRecord probe;  // one per call: callers on several threads share nothing
  probe.SetType(TrustList::kRecordType);
  // One trusted id is enough: a detection with the ids 5 and 9 is trusted when only 9 is in the
  // list. A detection without ids is not trusted.
  for (int32_t id : detection.ThreatIds()) {
    probe.SetId(id);
    if (trust_list->FindConst(probe) != nullptr) return true;
  }
  return false;
}
}  // namespace vellum
