// ItemRecord: the record that carries a detection, a definition entry or a
// trusted item. It holds five texts (each either absent or a text, possibly
// empty), six numbers and two ascending number sets, and it knows the order
// that its `type` chooses (Precedes), which every ItemList sorts by.
//
// NumberSet (records/number_set.h) is the ascending, repeat-free set of
// numbers a record keeps for its sizes and its threat identifiers.
//
// Storage. The definition tables hold up to millions of records, so a record
// is small and keeps its texts and sets in at most one heap block:
//   - in the record: the six numbers, the threat identifiers (a set viewing
//     the block, and so the block's owner) and a 64-bit shape word that says
//     which texts are present, their lengths and what the block holds;
//   - in the block, in this order: the view of the sizes (only when there
//     are sizes), the identifiers' count word and identifiers, the sizes'
//     count word and sizes (when there are sizes), a table of the five text
//     lengths (only when a text is longer than 4094 bytes; otherwise the
//     lengths are in the shape word), then the bytes of the present texts.
// A record without texts and sets (or with empty texts only) has no block.
// A digest entry (a 32-byte key text, one identifier) has a 40-byte block
// (a 48-byte allocation). The record is 40 bytes on 64-bit targets (36 on
// 32-bit ones): in a list node, after 32 bytes of tree links, that rounds to
// the same 80-byte allocation as 32 would, and the shape word kept here
// rather than in the block keeps the digest entry's block within 48.
// Getters are O(1) and give views into the block. A setter builds a new
// block (records are built once and then read), so a view from a getter, and
// the set that Sizes() refers to, last until the next setter or assignment;
// except that a text set to one of its own length (which includes making an
// empty text absent or an absent one empty) changes in place and moves
// nothing.
// ThreatIds() refers to a part of the record itself: a pointer to it stays
// valid, and shows the current identifiers, for as long as the record.
// Copying copies the block; moving takes it (the moved-from record keeps its
// numbers and has no texts and empty sets).
#ifndef VELLUM_RECORDS_ITEM_RECORD_H_
#define VELLUM_RECORDS_ITEM_RECORD_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "records/number_set.h"

namespace vellum {

class ItemRecord {
 public:
  ItemRecord() = default;
  // A record of `type` with `id`, the key text `key_text` and the threat
  // identifiers `threat_ids` (in any order; a repeat is kept once), built in
  // one step: the same record as SetType, SetId, SetKeyText and AddThreatId
  // for each identifier would give. The other numbers are as in a default
  // record and the other texts absent.
  ItemRecord(int32_t type, int32_t id, std::string_view key_text,
             std::span<const int32_t> threat_ids);
  ItemRecord(const ItemRecord& other);
  ItemRecord(ItemRecord&& other) noexcept;
  ItemRecord& operator=(const ItemRecord& other);
  ItemRecord& operator=(ItemRecord&& other) noexcept;
  ~ItemRecord();

  // --- numbers ------------------------------------------------------------
  int32_t Id() const { return id_; }
  void SetId(int32_t id) { id_ = id; }
  int32_t Type() const { return type_; }
  void SetType(int32_t type) { type_ = type; }
  // 1 after a successful digest, 0 while it runs, -1 before or after a
  // failed one.
  int32_t DigestState() const { return digest_state_; }
  void SetDigestState(int32_t state) { digest_state_ = state; }
  int32_t ObjectKind() const { return object_kind_; }
  void SetObjectKind(int32_t kind) { object_kind_ = kind; }
  // 0 none, 1 quarantined, 2 removed.
  int32_t AutoStatus() const { return auto_status_; }
  void SetAutoStatus(int32_t status) { auto_status_ = status; }
  // Seconds since 1970-01-01 UTC.
  int32_t DiscoveryTime() const { return discovery_time_; }
  void SetDiscoveryTime(int32_t time) { discovery_time_ = time; }

  // --- texts --------------------------------------------------------------
  // A getter gives std::nullopt for an absent text. A setter given null
  // makes the text absent; otherwise the record keeps its own copy (it may
  // be given a view of its own texts).
  std::optional<std::string_view> Location() const { return Text(kLocation); }
  void SetLocation(const char* text) { SetText(kLocation, text); }
  void SetLocation(std::string_view text) { SetText(kLocation, text); }

  std::optional<std::string_view> Name() const { return Text(kName); }
  void SetName(const char* text) { SetText(kName, text); }
  void SetName(std::string_view text) { SetText(kName, text); }

  std::optional<std::string_view> KeyText() const { return Text(kKeyText); }
  void SetKeyText(const char* text) { SetText(kKeyText, text); }
  void SetKeyText(std::string_view text) { SetText(kKeyText, text); }

  std::optional<std::string_view> DataText() const { return Text(kDataText); }
  void SetDataText(const char* text) { SetText(kDataText, text); }
  void SetDataText(std::string_view text) { SetText(kDataText, text); }

  std::optional<std::string_view> QuarantinePath() const {
    return Text(kQuarantinePath);
  }
  void SetQuarantinePath(const char* text) { SetText(kQuarantinePath, text); }
  void SetQuarantinePath(std::string_view text) {
    SetText(kQuarantinePath, text);
  }

  // --- number sets --------------------------------------------------------
  const SizeSet& Sizes() const {
    return (Shape() & kHasSizes) ? *BlockSizes() : kNoSizes;
  }
  void AddSize(uint32_t size);
  void ClearSizes();
  void SetSizes(const SizeSet& sizes);

  const ThreatIdSet& ThreatIds() const { return threat_ids_; }
  void AddThreatId(int32_t id);
  void ClearThreatIds();
  void SetThreatIds(const ThreatIdSet& ids);

  // --- order --------------------------------------------------------------
  // True when this record comes before `other` in the order that this
  // record's type chooses:
  //   0, 1, 7 and any unlisted type: by id;
  //   2: by key text;  3, 4, 5, 6: by name;
  //   8: by name, then location;  9: by key text, then name.
  // Texts compare byte by byte as unsigned characters, a prefix first; an
  // absent text orders as an empty one.
  bool Precedes(const ItemRecord& other) const {
    return PrecedesByType(type_, *this, other);
  }
  // The order of `type` applied to two records, whatever their own types.
  static bool PrecedesByType(int32_t type, const ItemRecord& a,
                             const ItemRecord& b);

  // --- threat identifier text ----------------------------------------------
  // Writes the threat identifiers in ascending order, in decimal, joined
  // with "," ("3,7,12"; "" for none), and a terminating zero. The
  // destination must hold the whole text. Returns false and writes nothing
  // when `destination` is null.
  bool ThreatIdText(char* destination) const;
  std::string ThreatIdText() const;

 private:
  struct Contents;

  // The texts in the order their bytes follow one another in the block
  // (the ordering fields first).
  enum TextField : int {
    kKeyText,
    kName,
    kLocation,
    kDataText,
    kQuarantinePath,
    kTextCount
  };

  // The shape word. A text's code is 0 when absent, else its length + 1.
  // Short form: five 12-bit codes (bits 0..59). Long form (kLongForm): the
  // codes are 32-bit words of the block and these bits are 0.
  static constexpr int kCodeBits = 12;
  static constexpr uint32_t kMaxShortCode = (1u << kCodeBits) - 1;
  static constexpr uint64_t kLongForm = uint64_t{1} << 60;
  static constexpr uint64_t kHasSizes = uint64_t{1} << 61;

  static constexpr std::size_t kSizesViewWords =
      sizeof(SizeSet) / sizeof(uint32_t);
  static_assert(sizeof(SizeSet) % sizeof(uint32_t) == 0 &&
                alignof(SizeSet) <= alignof(std::max_align_t));

  static const SizeSet kNoSizes;

  uint64_t Shape() const {
    return static_cast<uint64_t>(shape_high_) << 32 | shape_low_;
  }
  static uint32_t ShortCode(uint64_t shape, int field) {
    return static_cast<uint32_t>(shape >> (kCodeBits * field)) & kMaxShortCode;
  }
  static std::size_t LengthOf(uint32_t code) { return code ? code - 1 : 0; }

  // The first word after the sets in the block (there is a block).
  const uint32_t* SetsEnd(uint64_t shape) const {
    const uint32_t* words = threat_ids_.words_;
    words += 1 + words[0];
    if (shape & kHasSizes) words += 1 + words[0];
    return words;
  }
  const SizeSet* BlockSizes() const {
    return std::launder(reinterpret_cast<const SizeSet*>(
        threat_ids_.words_ - kSizesViewWords));
  }

  std::optional<std::string_view> Text(int field) const {
    const uint64_t shape = Shape();
    if (shape & kLongForm) return LongText(field);
    const uint32_t code = ShortCode(shape, field);
    if (code == 0) return std::nullopt;
    // An empty text still has a (non-null) place, as a std::string would.
    if (code == 1) return std::string_view("", 0);
    std::size_t offset = 0;
    for (int before = 0; before < field; ++before) {
      offset += LengthOf(ShortCode(shape, before));
    }
    return std::string_view(
        reinterpret_cast<const char*>(SetsEnd(shape)) + offset, code - 1);
  }
  std::optional<std::string_view> LongText(int field) const;

  void SetText(int field, const char* text) {
    if (text == nullptr) {
      SetText(field, std::optional<std::string_view>());
    } else {
      SetText(field, std::optional<std::string_view>(text));
    }
  }
  void SetText(int field, std::optional<std::string_view> text);

  Contents CurrentContents() const;
  // Builds the block for `contents` and only then lets the old one go, so
  // `contents` may view the old block. Changes nothing when it throws.
  void Build(const Contents& contents);
  void ReleaseBlock() noexcept;
  std::size_t BlockBytes() const;

  // What an ordering comparison reads comes first, so that in a list node
  // it shares the cache line of the tree links.
  // Views the identifiers' count word in the block and so owns the block;
  // null when there is no block.
  ThreatIdSet threat_ids_;
  // The shape word, in two halves so that 32-bit targets do not pad.
  uint32_t shape_low_ = 0;
  uint32_t shape_high_ = 0;
  int32_t id_ = -1;
  int32_t type_ = 0;
  int32_t digest_state_ = -1;
  int32_t object_kind_ = -1;
  int32_t auto_status_ = 0;
  int32_t discovery_time_ = 0;
};

}  // namespace vellum

#endif  // VELLUM_RECORDS_ITEM_RECORD_H_
