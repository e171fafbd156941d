// ItemList: an ordered set of ItemRecords, sorted by the order that the
// records' type chooses (see ItemRecord::Precedes), with a walk position, a
// current record and a counter. It serves as the detection list, as every
// definition table and as the trust list; the cookie-folder list uses its
// text list.
//
// Two kinds of operations:
//  - walk operations (Add, First, Next, Find, FindByName, FindNextByName,
//    RemoveCurrent) move the walk position and the current record; the host
//    queries use them, under the engine lock;
//  - const lookups (FindConst, EqualRange, NameRange, begin/end) move
//    nothing, so scanners and the trust check may use them on any number of
//    threads at once while nobody changes the list.
// A list holds records of one type. A probe may have another type than the
// entries when both types order by the same field (a type-7 probe into a
// type-1 list); the probe's type chooses the order of a lookup.
//
// Records are copied (or moved) in when added and never move afterwards: a pointer to
// an entry stays valid until that entry is removed or the list destroyed.
// Neither class locks.
#ifndef VELLUM_RECORDS_ITEM_LIST_H_
#define VELLUM_RECORDS_ITEM_LIST_H_

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "records/item_record.h"

namespace vellum {

namespace platform {
class Platform;
}  // namespace platform

class ItemList {
 private:
  // What a lookup orders by: the probe's type, or (for the name walk of a
  // type-8 probe without location) the name alone.
  struct Key {
    const ItemRecord* probe;
    bool name_only;
  };
  // A lookup by the one text a type orders by (the key text of type 2, the
  // name of types 3 to 6), without a probe record to build.
  struct TextKey {
    int32_t type;
    std::string_view text;
  };
  struct EntryOrder {
    using is_transparent = void;
    bool operator()(const ItemRecord& a, const ItemRecord& b) const {
      return a.Precedes(b);
    }
    bool operator()(const ItemRecord& entry, const Key& key) const;
    bool operator()(const Key& key, const ItemRecord& entry) const;
    bool operator()(const ItemRecord& entry, const TextKey& key) const;
    bool operator()(const TextKey& key, const ItemRecord& entry) const;
  };
  using Records = std::multiset<ItemRecord, EntryOrder>;

 public:
  using const_iterator = Records::const_iterator;

  // A run of entries in list order, for range-for.
  class Range {
   public:
    Range(const_iterator first, const_iterator last)
        : first_(first), last_(last) {}
    const_iterator begin() const { return first_; }
    const_iterator end() const { return last_; }
    bool empty() const { return first_ == last_; }

   private:
    const_iterator first_;
    const_iterator last_;
  };

  // Empty: no records, count 0, no current record, walk at the end.
  ItemList();
  ItemList(const ItemList&) = delete;
  ItemList& operator=(const ItemList&) = delete;
  ~ItemList();

  // --- walk operations ----------------------------------------------------
  // Inserts a copy of `record` after every entry that does not come after
  // it. Types other than 0, 3 and 8 refuse a record whose key equals an
  // entry's (false, nothing changes). A record of type 0 or 5 gets the id
  // count + 1 and raises the count; types 2, 6, 7 and 9 raise the count.
  // The walk position and the current record move to the first entry whose
  // key equals the copy's. When memory runs out the list is left as it was
  // and std::bad_alloc propagates.
  bool Add(const ItemRecord& record);
  // The same, taking `record` instead of a copy of it: it is moved from
  // only when it is added. A record that comes after every entry (the
  // entries of a table built in its own order) is put at the end without a
  // walk of the tree.
  bool Add(ItemRecord&& record);
  // Moves to the first entry; false (current left alone) when empty.
  bool First();
  // Moves one entry on; false at the end (current left alone).
  bool Next();
  // Moves to the first entry whose key equals the probe's; false (nothing
  // moves) when there is none.
  bool Find(const ItemRecord& probe);
  // Walk over the entries that share the probe's name, in list order:
  // FindByName moves to the first, FindNextByName to the next; false when
  // there is none (the current record stays; FindNextByName still moves the
  // walk position). The entries visited are those of NameRange(probe).
  bool FindByName(const ItemRecord& probe);
  bool FindNextByName(const ItemRecord& probe);
  // Removes the entry at the walk position, lowers the count by 1 and moves
  // to the following entry (no current record at the end); false at the end.
  bool RemoveCurrent();
  // Removes every entry; count 0, no current record, walk at the end. The
  // text list and the file path stay.
  bool Clear();

  // The record the queries read: null when there is none. Through the
  // mutable form a caller may change anything but the fields that order the
  // entry (its type, and the id, name, location or key text its type sorts by).
  const ItemRecord* Current() const { return current_; }
  ItemRecord* Current() { return const_cast<ItemRecord*>(current_); }

  // --- counter ------------------------------------------------------------
  // For the detection list: the number of detections and the source of their
  // ids. For definition tables: the source of entry ids.
  int32_t Count() const { return count_; }
  // Raises the count by 1 and returns it.
  int32_t NextId();

  // --- const lookups (move nothing) -----------------------------------------
  // The first entry whose key equals the probe's, or null.
  const ItemRecord* FindConst(const ItemRecord& probe) const;
  // FindConst for a probe of `type` whose ordering text is `text`: the key
  // text for type 2, the name for types 3 to 6 (an absent text compares as
  // an empty one); for type 8, the first entry of that name, whatever its
  // location. Builds no record, so a scan's lookups allocate nothing.
  const ItemRecord* FindConstByText(int32_t type, std::string_view text) const;
  // Every entry whose key equals the probe's, in insertion order.
  Range EqualRange(const ItemRecord& probe) const;
  // The entries that FindByName and FindNextByName visit: from the first
  // entry that the probe does not come after, the entries with the probe's
  // key and name. For a type-8 probe: the entries with its name and location,
  // or with its name alone when its location is empty or absent.
  Range NameRange(const ItemRecord& probe) const;
  // All entries in list order.
  const_iterator begin() const { return records_.begin(); }
  const_iterator end() const { return records_.end(); }
  // The number of entries (which may differ from Count()).
  std::size_t Size() const { return records_.size(); }
  bool Empty() const { return records_.empty(); }

  // --- text list ------------------------------------------------------------
  void AppendText(std::string_view text);
  const std::vector<std::string>& Texts() const { return texts_; }
  // Text walk: the first / next text, or null past the last. A text pointer
  // stays valid until the next AppendText.
  const std::string* FirstText();
  const std::string* NextText();

  // --- identifier file ------------------------------------------------------
  void SetFilePath(std::string_view path) { file_path_.assign(path); }
  const std::string& FilePath() const { return file_path_; }
  // Reads the file path as 4-byte little-endian signed identifiers: for each
  // one adds a record of type 1, name "Unknown", id = the value, and raises
  // the count (whether or not the record was added). A trailing part of
  // fewer than 4 bytes is ignored; a read error ends the reading, keeping
  // what was read. *error_word (when not null) becomes -1, or 0 when the
  // file cannot be opened. Returns whether the count is then above 0.
  bool LoadIdFile(platform::Platform& platform, int32_t* error_word);

 private:
  static Key KeyOf(const ItemRecord& probe);
  static Key NameWalkKeyOf(const ItemRecord& probe);
  static bool InNameWalk(const ItemRecord& probe, const ItemRecord& entry);
  void RaiseCount();
  void LowerCount();

  std::vector<std::string> texts_;
  std::size_t text_walk_ = 0;
  const ItemRecord* current_ = nullptr;
  int32_t count_ = 0;
  std::string file_path_;
  Records records_;
  const_iterator walk_;
  const_iterator name_walk_;
};

// Adds a copy of every record of `source`, in its order, to `target`. False
// when either list is null.
bool AddAll(ItemList* target, const ItemList* source);
// For every record of `source`, in its order, removes the first entry of
// `target` whose key equals it (Find, then RemoveCurrent). False when either
// list is null.
bool RemoveAll(ItemList* target, const ItemList* source);

}  // namespace vellum

#endif  // VELLUM_RECORDS_ITEM_LIST_H_
