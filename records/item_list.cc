// ItemList: insertion by type, the walks, the const lookups, the identifier
// file and the two list merges.
#include "records/item_list.h"

#include <iterator>

#include <algorithm>
#include <memory>

#include "platform/little_endian.h"
#include "platform/platform.h"

namespace vellum {
namespace {

std::string_view NameOf(const ItemRecord& record) {
  return record.Name().value_or(std::string_view());
}

bool RefusesEqualKeys(int32_t type) {
  return type != 0 && type != 3 && type != 8;
}

bool GetsFreshId(int32_t type) { return type == 0 || type == 5; }

bool RaisesCountOnAdd(int32_t type) {
  return type == 2 || type == 6 || type == 7 || type == 9;
}

// A record of the identifier file.
constexpr int32_t kIdFileRecordType = 1;
constexpr const char* kIdFileRecordName = "Unknown";
constexpr std::size_t kIdFileChunk = 4096;

}  // namespace

// --- order of lookups --------------------------------------------------------

bool ItemList::EntryOrder::operator()(const ItemRecord& entry,
                                      const Key& key) const {
  if (key.name_only) return NameOf(entry) < NameOf(*key.probe);
  return ItemRecord::PrecedesByType(key.probe->Type(), entry, *key.probe);
}

bool ItemList::EntryOrder::operator()(const Key& key,
                                      const ItemRecord& entry) const {
  if (key.name_only) return NameOf(*key.probe) < NameOf(entry);
  return key.probe->Precedes(entry);
}

namespace {

// The text a one-text type orders by.
std::string_view OrderingText(const ItemRecord& entry, int32_t type) {
  return (type == 2 ? entry.KeyText() : entry.Name()).value_or(std::string_view());
}

}  // namespace

bool ItemList::EntryOrder::operator()(const ItemRecord& entry, const TextKey& key) const {
  return OrderingText(entry, key.type) < key.text;
}

bool ItemList::EntryOrder::operator()(const TextKey& key, const ItemRecord& entry) const {
  return key.text < OrderingText(entry, key.type);
}

ItemList::Key ItemList::KeyOf(const ItemRecord& probe) {
  return Key{&probe, false};
}

// A type-8 probe without location walks every location of its name.
ItemList::Key ItemList::NameWalkKeyOf(const ItemRecord& probe) {
  bool any_location =
      probe.Type() == 8 && probe.Location().value_or("").empty();
  return Key{&probe, any_location};
}

// Whether `entry`, at or after the first entry that the probe does not come
// after, still belongs to the probe's name walk.
bool ItemList::InNameWalk(const ItemRecord& probe, const ItemRecord& entry) {
  return !EntryOrder()(NameWalkKeyOf(probe), entry) &&
         NameOf(entry) == NameOf(probe);
}

// --- life ------------------------------------------------------------------

ItemList::ItemList() : walk_(records_.end()), name_walk_(records_.end()) {}

ItemList::~ItemList() = default;

void ItemList::RaiseCount() {
  count_ = static_cast<int32_t>(static_cast<uint32_t>(count_) + 1u);
}

void ItemList::LowerCount() {
  count_ = static_cast<int32_t>(static_cast<uint32_t>(count_) - 1u);
}

// --- walk operations ---------------------------------------------------------

bool ItemList::Add(const ItemRecord& record) {
  return Add(ItemRecord(record));
}

bool ItemList::Add(ItemRecord&& record) {
  const int32_t type = record.Type();
  const int32_t previous_id = record.Id();
  if (GetsFreshId(type)) {
    record.SetId(static_cast<int32_t>(static_cast<uint32_t>(count_) + 1u));
  }
  const Key key = KeyOf(record);
  const_iterator added;
  if (records_.empty() || EntryOrder()(*std::prev(records_.end()), key)) {
    // After every entry: no entry has its key, so the record goes last and
    // is the first of its key.
    try {
      added = records_.insert(records_.end(), std::move(record));
    } catch (...) {
      record.SetId(previous_id);  // not moved: the node was not made
      throw;
    }
    if (GetsFreshId(type) || RaisesCountOnAdd(type)) RaiseCount();
    walk_ = added;
    current_ = &*walk_;
    return true;
  }
  // One walk of the tree finds where the record goes. A type that refuses
  // equal keys has none equal when it is inserted, so the record is the
  // first of its key; the others go after every equal entry.
  try {
    if (RefusesEqualKeys(type)) {
      const_iterator at = records_.lower_bound(key);
      if (at != records_.end() && !EntryOrder()(key, *at)) {
        record.SetId(previous_id);
        return false;
      }
      added = records_.insert(at, std::move(record));  // may throw; nothing changed yet
    } else {
      const_iterator at = records_.upper_bound(key);
      added = records_.insert(at, std::move(record));
    }
  } catch (...) {
    record.SetId(previous_id);
    throw;
  }
  if (GetsFreshId(type) || RaisesCountOnAdd(type)) RaiseCount();

  // `key` named the record, which now lives in the set as *added.
  const Key added_key = KeyOf(*added);
  walk_ = added;
  if (!RefusesEqualKeys(type) && walk_ != records_.begin() &&
      !EntryOrder()(*std::prev(walk_), added_key)) {
    walk_ = records_.lower_bound(added_key);  // an equal entry was there before
  }
  current_ = &*walk_;
  return true;
}

bool ItemList::First() {
  walk_ = records_.begin();
  if (walk_ == records_.end()) return false;
  current_ = &*walk_;
  return true;
}

bool ItemList::Next() {
  if (walk_ == records_.end()) return false;
  ++walk_;
  if (walk_ == records_.end()) return false;
  current_ = &*walk_;
  return true;
}

bool ItemList::Find(const ItemRecord& probe) {
  const_iterator found = records_.lower_bound(KeyOf(probe));
  if (found == records_.end() || EntryOrder()(KeyOf(probe), *found)) {
    return false;
  }
  walk_ = found;
  current_ = &*walk_;
  return true;
}

bool ItemList::FindByName(const ItemRecord& probe) {
  name_walk_ = records_.lower_bound(NameWalkKeyOf(probe));
  if (name_walk_ == records_.end() || !InNameWalk(probe, *name_walk_)) {
    return false;
  }
  walk_ = name_walk_;
  current_ = &*walk_;
  return true;
}

bool ItemList::FindNextByName(const ItemRecord& probe) {
  if (name_walk_ != records_.end()) ++name_walk_;
  walk_ = name_walk_;
  if (walk_ == records_.end() || !InNameWalk(probe, *walk_)) return false;
  current_ = &*walk_;
  return true;
}

bool ItemList::RemoveCurrent() {
  if (walk_ == records_.end()) return false;
  const bool name_walk_here = name_walk_ == walk_;
  walk_ = records_.erase(walk_);
  if (name_walk_here) name_walk_ = walk_;
  LowerCount();
  current_ = walk_ == records_.end() ? nullptr : &*walk_;
  return true;
}

bool ItemList::Clear() {
  records_.clear();
  walk_ = records_.end();
  name_walk_ = records_.end();
  current_ = nullptr;
  count_ = 0;
  return true;
}

int32_t ItemList::NextId() {
  RaiseCount();
  return count_;
}

// --- const lookups -----------------------------------------------------------

const ItemRecord* ItemList::FindConst(const ItemRecord& probe) const {
  const_iterator found = records_.lower_bound(KeyOf(probe));
  if (found == records_.end() || EntryOrder()(KeyOf(probe), *found)) {
    return nullptr;
  }
  return &*found;
}

const ItemRecord* ItemList::FindConstByText(int32_t type, std::string_view text) const {
  const TextKey key{type, text};
  const_iterator found = records_.lower_bound(key);
  if (found == records_.end() || EntryOrder()(key, *found)) return nullptr;
  return &*found;
}

ItemList::Range ItemList::EqualRange(const ItemRecord& probe) const {
  auto [first, last] = records_.equal_range(KeyOf(probe));
  return Range(first, last);
}

ItemList::Range ItemList::NameRange(const ItemRecord& probe) const {
  const_iterator first = records_.lower_bound(NameWalkKeyOf(probe));
  const_iterator last = first;
  while (last != records_.end() && InNameWalk(probe, *last)) ++last;
  return Range(first, last);
}

// --- text list ---------------------------------------------------------------

void ItemList::AppendText(std::string_view text) { texts_.emplace_back(text); }

const std::string* ItemList::FirstText() {
  text_walk_ = 0;
  return texts_.empty() ? nullptr : &texts_[0];
}

const std::string* ItemList::NextText() {
  if (text_walk_ < texts_.size()) ++text_walk_;
  return text_walk_ < texts_.size() ? &texts_[text_walk_] : nullptr;
}

// --- identifier file ---------------------------------------------------------

bool ItemList::LoadIdFile(platform::Platform& platform, int32_t* error_word) {
  if (error_word != nullptr) *error_word = -1;
  std::unique_ptr<platform::ReadableFile> file;
  if (platform.OpenForReading(file_path_, &file) != platform::kOk || !file) {
    if (error_word != nullptr) *error_word = 0;
    return false;
  }

  ItemRecord record;
  record.SetType(kIdFileRecordType);
  record.SetName(kIdFileRecordName);

  unsigned char buffer[kIdFileChunk];
  std::size_t held = 0;  // bytes of an unfinished value at the buffer's start
  for (;;) {
    std::size_t got = 0;
    if (file->Read(buffer + held, sizeof buffer - held, &got) !=
            platform::kOk ||
        got == 0) {
      break;
    }
    std::size_t total = held + std::min(got, sizeof buffer - held);
    std::size_t whole = total - total % 4;
    for (std::size_t at = 0; at < whole; at += 4) {
      record.SetId(static_cast<int32_t>(LoadLittle32(buffer + at)));
      Add(record);
      RaiseCount();
    }
    held = total - whole;
    for (std::size_t i = 0; i < held; ++i) buffer[i] = buffer[whole + i];
  }
  return count_ > 0;
}

// --- merges ------------------------------------------------------------------

bool AddAll(ItemList* target, const ItemList* source) {
  if (target == nullptr || source == nullptr) return false;
  if (target == source) {
    // Adding to the list being walked would visit the new entries too.
    std::vector<ItemRecord> snapshot(source->begin(), source->end());
    for (const ItemRecord& record : snapshot) target->Add(record);
    return true;
  }
  for (const ItemRecord& record : *source) target->Add(record);
  return true;
}

bool RemoveAll(ItemList* target, const ItemList* source) {
  if (target == nullptr || source == nullptr) return false;
  if (target == source) {
    std::vector<ItemRecord> snapshot(source->begin(), source->end());
    for (const ItemRecord& record : snapshot) {
      if (target->Find(record)) target->RemoveCurrent();
    }
    return true;
  }
  for (const ItemRecord& record : *source) {
    if (target->Find(record)) target->RemoveCurrent();
  }
  return true;
}

}  // namespace vellum
