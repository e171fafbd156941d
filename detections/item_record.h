// ItemRecord: the record that carries a detection, a definition entry or a
// trusted item. It holds five texts (each either absent or a text, possibly
// empty), six numbers and two ascending number sets, and it knows the order
// that its `type` chooses (Precedes), which every ItemList sorts by.
//
// NumberSet is the ascending, repeat-free set of numbers a record keeps for
// its sizes and its threat identifiers.
#ifndef VELLUM_DETECTIONS_ITEM_RECORD_H_
#define VELLUM_DETECTIONS_ITEM_RECORD_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellum {

// An ascending set of numbers without repeats. Iteration visits the numbers
// in ascending order.
template <typename T>
class NumberSet {
 public:
  using value_type = T;
  using const_iterator = typename std::vector<T>::const_iterator;
  using iterator = const_iterator;
  using size_type = std::size_t;

  NumberSet() = default;
  // The given numbers, sorted; repeats are kept once.
  NumberSet(std::initializer_list<T> values) : values_(values) {
    std::sort(values_.begin(), values_.end());
    values_.erase(std::unique(values_.begin(), values_.end()), values_.end());
  }

  // Inserts `value`; returns false (and changes nothing) when present.
  bool Insert(T value) {
    auto at = std::lower_bound(values_.begin(), values_.end(), value);
    if (at != values_.end() && *at == value) return false;
    values_.insert(at, value);
    return true;
  }
  void Clear() { values_.clear(); }
  bool Contains(T value) const {
    return std::binary_search(values_.begin(), values_.end(), value);
  }

  const_iterator begin() const { return values_.begin(); }
  const_iterator end() const { return values_.end(); }
  size_type size() const { return values_.size(); }
  bool empty() const { return values_.empty(); }

  friend bool operator==(const NumberSet&, const NumberSet&) = default;

 private:
  std::vector<T> values_;
};

using SizeSet = NumberSet<uint32_t>;
using ThreatIdSet = NumberSet<int32_t>;

class ItemRecord {
 public:
  ItemRecord() = default;
  ItemRecord(const ItemRecord&) = default;
  ItemRecord(ItemRecord&&) noexcept = default;
  ItemRecord& operator=(const ItemRecord&) = default;
  ItemRecord& operator=(ItemRecord&&) noexcept = default;
  ~ItemRecord() = default;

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
  // makes the text absent; otherwise the record keeps its own copy.
  std::optional<std::string_view> Location() const { return View(location_); }
  void SetLocation(const char* text) { Assign(&location_, text); }
  void SetLocation(std::string_view text) { Assign(&location_, text); }

  std::optional<std::string_view> Name() const { return View(name_); }
  void SetName(const char* text) { Assign(&name_, text); }
  void SetName(std::string_view text) { Assign(&name_, text); }

  std::optional<std::string_view> KeyText() const { return View(key_text_); }
  void SetKeyText(const char* text) { Assign(&key_text_, text); }
  void SetKeyText(std::string_view text) { Assign(&key_text_, text); }

  std::optional<std::string_view> DataText() const { return View(data_text_); }
  void SetDataText(const char* text) { Assign(&data_text_, text); }
  void SetDataText(std::string_view text) { Assign(&data_text_, text); }

  std::optional<std::string_view> QuarantinePath() const {
    return View(quarantine_path_);
  }
  void SetQuarantinePath(const char* text) { Assign(&quarantine_path_, text); }
  void SetQuarantinePath(std::string_view text) {
    Assign(&quarantine_path_, text);
  }

  // --- number sets --------------------------------------------------------
  const SizeSet& Sizes() const { return sizes_; }
  void AddSize(uint32_t size) { sizes_.Insert(size); }
  void ClearSizes() { sizes_.Clear(); }
  void SetSizes(const SizeSet& sizes) { sizes_ = sizes; }

  const ThreatIdSet& ThreatIds() const { return threat_ids_; }
  void AddThreatId(int32_t id) { threat_ids_.Insert(id); }
  void ClearThreatIds() { threat_ids_.Clear(); }
  void SetThreatIds(const ThreatIdSet& ids) { threat_ids_ = ids; }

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
  using Text = std::optional<std::string>;

  static std::optional<std::string_view> View(const Text& text) {
    if (!text) return std::nullopt;
    return std::string_view(*text);
  }
  static void Assign(Text* field, const char* text) {
    if (text == nullptr) {
      field->reset();
    } else {
      Assign(field, std::string_view(text));
    }
  }
  // Assigns in place when a text is held, so that a record may be given a
  // view of its own text.
  static void Assign(Text* field, std::string_view text) {
    if (*field) {
      (*field)->assign(text.data(), text.size());
    } else {
      field->emplace(text);
    }
  }

  Text location_;
  Text name_;
  SizeSet sizes_;
  ThreatIdSet threat_ids_;
  int32_t id_ = -1;
  int32_t type_ = 0;
  int32_t digest_state_ = -1;
  int32_t object_kind_ = -1;
  int32_t auto_status_ = 0;
  int32_t discovery_time_ = 0;
  Text key_text_;
  Text data_text_;
  Text quarantine_path_;
};

}  // namespace vellum

#endif  // VELLUM_DETECTIONS_ITEM_RECORD_H_
