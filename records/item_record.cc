// ItemRecord: the packed block, the order by type and the threat identifier
// text.
#include "records/item_record.h"

#include <charconv>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

namespace vellum {
namespace {

// Byte-by-byte comparison as unsigned characters, a prefix first; an absent
// text compares as an empty one.
int CompareTexts(std::optional<std::string_view> a,
                 std::optional<std::string_view> b) {
  return a.value_or(std::string_view()).compare(b.value_or(std::string_view()));
}

// Writes `value` in decimal at `out` and returns the end of what it wrote.
char* WriteDecimal(int32_t value, char* out) {
  // The longest value takes 11 characters and to_chars adds no terminator, so the conversion
  // cannot run out of room. Going through a local buffer means the destination needs space only
  // for the characters actually written.
  char digits[12];  // "-2147483648"
  auto result = std::to_chars(digits, digits + sizeof digits, value);
  size_t length = static_cast<size_t>(result.ptr - digits);
  std::memcpy(out, digits, length);
  return out + length;
}

// Throws instead of wrapping round. Comparing `b` with SIZE_MAX - a cannot itself overflow, which
// testing the finished sum would have to detect afterwards.
std::size_t CheckedAdd(std::size_t a, std::size_t b) {
  if (b > SIZE_MAX - a) throw std::length_error("ItemRecord: too large");
  return a + b;
}

// The numbers of a set as 32-bit words, with one more number to insert at
// `at` when `insert` is set.
struct NumberRun {
  // Borrowed, not owned: the numbers must stay alive until Write has copied them. The pointer is
  // untyped because signed identifiers and unsigned sizes are both written as plain 32-bit words.
  const void* numbers = nullptr;
  std::size_t count = 0;
  bool insert = false;
  uint32_t inserted = 0;
  std::size_t at = 0;

  template <typename T>
  static NumberRun Of(const NumberSet<T>& set) {
    return NumberRun{set.begin(), set.size()};
  }
  // `set` with `value` added at its place, or nullopt when it holds it.
  template <typename T>
  static std::optional<NumberRun> With(const NumberSet<T>& set, T value) {
    const T* first = set.begin();
    const T* last = set.end();
    // The place is searched in the element type's own order, so negative identifiers come before
    // positive ones; the cast to unsigned happens only after that. Adding 9 to {3, 7, 12} gives
    // place 2: Write then puts out the count 4, the head 3, 7, the new 9 and the tail 12.
    const T* place = std::lower_bound(first, last, value);
    if (place != last && *place == value) return std::nullopt;
    NumberRun run = Of(set);
    run.insert = true;
    run.inserted = static_cast<uint32_t>(value);
    run.at = static_cast<std::size_t>(place - first);
    return run;
  }

  std::size_t Total() const { return count + (insert ? 1 : 0); }

  // Writes the count word and the numbers at `out`; returns the word after.
  uint32_t* Write(uint32_t* out) const {
    *out++ = static_cast<uint32_t>(Total());
    const auto* bytes = static_cast<const unsigned char*>(numbers);
    const std::size_t head = insert ? at : count;
    // An empty run may have a null pointer, which memcpy must not be given even for zero bytes;
    // hence the test here and on the tail.
    if (head != 0) std::memcpy(out, bytes, head * sizeof(uint32_t));
    out += head;
    if (!insert) return out;
    *out++ = inserted;
    const std::size_t tail = count - at;
    if (tail != 0) {
      std::memcpy(out, bytes + at * sizeof(uint32_t), tail * sizeof(uint32_t));
    }
    return out + tail;
  }
};

// Keeps a count within its 32-bit word and also keeps the `1 + words[0]` step of SetsEnd from
// wrapping in 32-bit arithmetic.
constexpr std::size_t kMaxNumbers = 0x7fffffffu;

}  // namespace

// Everything a block holds, as views (possibly into the current block).
struct ItemRecord::Contents {
  // A default Contents has absent texts and empty runs. Setters start from CurrentContents,
  // replace one member and pass the result to Build, so what it views must live until Build has
  // copied it.
  std::optional<std::string_view> texts[kTextCount];
  NumberRun threat_ids;
  NumberRun sizes;
};

// Shared by the records that have no sizes. Constant initialization makes it usable even from
// constructors of other static objects.
constinit const SizeSet ItemRecord::kNoSizes;

// --- life ----------------------------------------------------------------------

ItemRecord::ItemRecord(int32_t type, int32_t id, std::string_view key_text,
                       std::span<const int32_t> threat_ids)
    : id_(id), type_(type) {
  Contents contents;
  contents.texts[kKeyText] = key_text;
  // Ascending without repeats as given (the usual case: one identifier);
  // otherwise a sorted copy without repeats.
  const bool ascending =
      std::adjacent_find(threat_ids.begin(), threat_ids.end(),
                         [](int32_t a, int32_t b) { return a >= b; }) ==
      threat_ids.end();
  // Declared outside the branch because `threat_ids` may be pointed at it and is read until Build
  // returns. For {7, 3, 7} the test finds 7 >= 3, and the copy becomes {3, 7}.
  std::vector<int32_t> sorted;
  if (!ascending) {
    sorted.assign(threat_ids.begin(), threat_ids.end());
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    threat_ids = sorted;
  }
  contents.threat_ids = NumberRun{threat_ids.data(), threat_ids.size()};
  Build(contents);
}

ItemRecord::ItemRecord(const ItemRecord& other)
    : shape_low_(other.shape_low_),
      shape_high_(other.shape_high_),
      id_(other.id_),
      type_(other.type_),
      digest_state_(other.digest_state_),
      object_kind_(other.object_kind_),
      auto_status_(other.auto_status_),
      discovery_time_(other.discovery_time_) {
  // Without a block the copied shape word is already complete: it can still tell empty texts from
  // absent ones.
  if (other.threat_ids_.words_ == nullptr) return;
  const bool has_sizes = (Shape() & kHasSizes) != 0;
  const std::size_t skip = has_sizes ? sizeof(SizeSet) : 0;
  const std::size_t bytes = other.BlockBytes();
  char* block = static_cast<char*>(::operator new(bytes));
  // The sizes' view is made anew below; everything after it is plain words
  // and bytes.
  std::memcpy(block + skip,
              reinterpret_cast<const char*>(other.threat_ids_.words_),
              bytes - skip);
  threat_ids_.words_ = reinterpret_cast<uint32_t*>(block + skip);
  if (has_sizes) {
    SizeSet* sizes = ::new (static_cast<void*>(block)) SizeSet();
    // Steps over the identifiers' count word and the identifiers to the sizes' count word of the
    // new block. A view copied byte for byte would still point into the other record's block.
    sizes->words_ = threat_ids_.words_ + 1 + threat_ids_.words_[0];
  }
}

ItemRecord::ItemRecord(ItemRecord&& other) noexcept
    : shape_low_(other.shape_low_),
      shape_high_(other.shape_high_),
      id_(other.id_),
      type_(other.type_),
      digest_state_(other.digest_state_),
      object_kind_(other.object_kind_),
      auto_status_(other.auto_status_),
      discovery_time_(other.discovery_time_) {
  // The block does not move, so the sizes' view in it stays right.
  threat_ids_.words_ = other.threat_ids_.words_;
  // Leaves one owner for the block. The shape must be cleared along with the pointer, since Text
  // and Sizes trust its bits and would otherwise compute addresses from a null pointer.
  other.threat_ids_.words_ = nullptr;
  other.shape_low_ = 0;
  other.shape_high_ = 0;
}

ItemRecord& ItemRecord::operator=(const ItemRecord& other) {
  // The copy is made in full before this record changes, so a failed allocation leaves it as it
  // was.
  if (this != &other) *this = ItemRecord(other);
  return *this;
}

ItemRecord& ItemRecord::operator=(ItemRecord&& other) noexcept {
  // Without this test a self-move would free the very block it is about to take.
  if (this == &other) return *this;
  // Must run before the shape is overwritten: the old shape tells where the old allocation starts.
  ReleaseBlock();
  id_ = other.id_;
  type_ = other.type_;
  digest_state_ = other.digest_state_;
  object_kind_ = other.object_kind_;
  auto_status_ = other.auto_status_;
  discovery_time_ = other.discovery_time_;
  shape_low_ = other.shape_low_;
  shape_high_ = other.shape_high_;
  threat_ids_.words_ = other.threat_ids_.words_;
  other.threat_ids_.words_ = nullptr;
  other.shape_low_ = 0;
  other.shape_high_ = 0;
  return *this;
}

ItemRecord::~ItemRecord() { ReleaseBlock(); }

// --- the block -----------------------------------------------------------------

void ItemRecord::ReleaseBlock() noexcept {
  uint32_t* words = threat_ids_.words_;
  if (words == nullptr) return;
  void* block = words;
  // With sizes, the allocation begins at their view, ahead of the word that `threat_ids_` points
  // to, and operator delete needs that start. The shape word is left as it is, so a caller that
  // keeps the record must set it next.
  if (Shape() & kHasSizes) {
    block = words - kSizesViewWords;
    std::destroy_at(std::launder(static_cast<SizeSet*>(block)));
  }
  // The view must not look at the block once it is gone.
  threat_ids_.words_ = nullptr;
  ::operator delete(block);
}

// Works out the allocation size from the shape and the count words, as it is stored nowhere; there
// must be a block. With identifiers {7}, sizes {10, 20} and key text "abc" the words are 2 + 3, so
// the result is sizeof(SizeSet) + 20 + 3.
std::size_t ItemRecord::BlockBytes() const {
  const uint64_t shape = Shape();
  const uint32_t* texts = SetsEnd(shape);
  std::size_t text_bytes = 0;
  if (shape & kLongForm) {
    for (int field = 0; field < kTextCount; ++field) {
      text_bytes += LengthOf(texts[field]);
    }
    texts += kTextCount;
  } else {
    for (int field = 0; field < kTextCount; ++field) {
      text_bytes += LengthOf(ShortCode(shape, field));
    }
  }
  const std::size_t word_bytes =
      static_cast<std::size_t>(texts - threat_ids_.words_) * sizeof(uint32_t);
  return ((shape & kHasSizes) ? sizeof(SizeSet) : 0) + word_bytes + text_bytes;
}

ItemRecord::Contents ItemRecord::CurrentContents() const {
  Contents contents;
  for (int field = 0; field < kTextCount; ++field) {
    contents.texts[field] = Text(field);
  }
  contents.threat_ids = NumberRun::Of(threat_ids_);
  contents.sizes = NumberRun::Of(Sizes());
  return contents;
}

// Measures first, then writes in the same order. The sizes computed in the first half must match
// what the second half writes, and BlockBytes and SetsEnd rely on the same layout.
void ItemRecord::Build(const Contents& contents) {
  uint32_t codes[kTextCount];
  bool long_form = false;
  std::size_t text_bytes = 0;
  for (int field = 0; field < kTextCount; ++field) {
    const std::optional<std::string_view>& text = contents.texts[field];
    if (!text) {
      codes[field] = 0;
      continue;
    }
    // The code is the length plus 1 in 32 bits; a length of 0xffffffff would wrap to 0, which
    // means absent.
    if (text->size() >= 0xffffffffu) {
      throw std::length_error("ItemRecord: text too long");
    }
    codes[field] = static_cast<uint32_t>(text->size() + 1);
    // One long text moves all five codes to the table. A length of 4094 gives code 4095 and still
    // fits in 12 bits; 4095 gives 4096 and does not.
    if (codes[field] > kMaxShortCode) long_form = true;
    text_bytes = CheckedAdd(text_bytes, text->size());
  }
  const std::size_t id_count = contents.threat_ids.Total();
  const std::size_t size_count = contents.sizes.Total();
  if (id_count > kMaxNumbers || size_count > kMaxNumbers) {
    throw std::length_error("ItemRecord: too many numbers");
  }
  const bool has_sizes = size_count != 0;

  uint64_t shape = has_sizes ? kHasSizes : 0;
  if (long_form) {
    shape |= kLongForm;
  } else {
    for (int field = 0; field < kTextCount; ++field) {
      // A 32-byte key text (code 33) and the name "abc" (code 4, shifted by 12) give 33 + 16384 =
      // 16417.
      shape |= static_cast<uint64_t>(codes[field]) << (kCodeBits * field);
    }
  }

  uint32_t* words = nullptr;
  // Empty texts alone need no block, as their code 1 in the shape word says everything. Once there
  // is a block, the identifiers' count word is written even when it is 0, because `threat_ids_`
  // points to it.
  if (id_count != 0 || has_sizes || long_form || text_bytes != 0) {
    std::size_t word_count = CheckedAdd(1, id_count);
    if (has_sizes) word_count = CheckedAdd(word_count, CheckedAdd(1, size_count));
    if (long_form) word_count = CheckedAdd(word_count, kTextCount);
    if (word_count > SIZE_MAX / sizeof(uint32_t)) {
      throw std::length_error("ItemRecord: too large");
    }
    // The view goes first because it may need stricter alignment than the words; its size is a
    // multiple of a word, so the words behind it stay aligned.
    const std::size_t skip = has_sizes ? sizeof(SizeSet) : 0;
    const std::size_t bytes =
        CheckedAdd(CheckedAdd(skip, word_count * sizeof(uint32_t)), text_bytes);
    char* block = static_cast<char*>(::operator new(bytes));  // may throw

    words = reinterpret_cast<uint32_t*>(block + skip);
    uint32_t* out = contents.threat_ids.Write(words);
    if (has_sizes) {
      SizeSet* sizes = ::new (static_cast<void*>(block)) SizeSet();
      sizes->words_ = out;
      out = contents.sizes.Write(out);
    }
    if (long_form) {
      std::memcpy(out, codes, sizeof codes);
      out += kTextCount;
    }
    char* text_out = reinterpret_cast<char*>(out);
    for (const std::optional<std::string_view>& text : contents.texts) {
      // The bytes carry no separators or terminators. Getters find a text by adding up the lengths
      // of the fields before it, so this loop must follow field order.
      if (!text || text->empty()) continue;
      std::memcpy(text_out, text->data(), text->size());
      text_out += text->size();
    }
  }

  // Only now, with everything copied, may the old block go: `contents` may view it.
  ReleaseBlock();
  threat_ids_.words_ = words;
  shape_low_ = static_cast<uint32_t>(shape);
  shape_high_ = static_cast<uint32_t>(shape >> 32);
}

std::optional<std::string_view> ItemRecord::LongText(int field) const {
  // In the long form the code table starts right after the sets. An empty text needs no special
  // case here, since its place in the block is never null.
  const uint32_t* codes = SetsEnd(Shape());
  const uint32_t code = codes[field];
  if (code == 0) return std::nullopt;
  std::size_t offset = 0;
  for (int before = 0; before < field; ++before) {
    offset += LengthOf(codes[before]);
  }
  const char* texts = reinterpret_cast<const char*>(codes + kTextCount);
  return std::string_view(texts + offset, code - 1);
}

// --- setters -------------------------------------------------------------------

void ItemRecord::SetText(int field, std::optional<std::string_view> text) {
  const std::optional<std::string_view> held = Text(field);
  const std::size_t length = text ? text->size() : 0;
  // Absent and empty both count as length 0, so switching between them takes the in-place path
  // below.
  if ((held ? held->size() : 0) != length) {
    Contents contents = CurrentContents();
    contents.texts[field] = text;
    Build(contents);
    return;
  }
  // As long as the old: the block keeps its layout, so the bytes are
  // replaced in place (memmove: the text may be a part of this one) and the
  // other texts stay where they are. This includes making an empty text
  // absent or an absent one empty.
  if (length != 0 && held->data() != text->data()) {
    std::memmove(const_cast<char*>(held->data()), text->data(), length);
  }
  const uint32_t code = text ? static_cast<uint32_t>(length + 1) : 0;
  const uint64_t shape = Shape();
  if (shape & kLongForm) {
    const_cast<uint32_t*>(SetsEnd(shape))[field] = code;
    return;
  }
  // Clears this field's 12 bits before setting the new code. Making an absent name empty, for
  // example, just adds 1 << 12 = 4096 to the shape.
  const uint64_t cleared =
      shape & ~(static_cast<uint64_t>(kMaxShortCode) << (kCodeBits * field));
  const uint64_t updated =
      cleared | static_cast<uint64_t>(code) << (kCodeBits * field);
  shape_low_ = static_cast<uint32_t>(updated);
  shape_high_ = static_cast<uint32_t>(updated >> 32);
}

void ItemRecord::AddSize(uint32_t size) {
  std::optional<NumberRun> sizes = NumberRun::With(Sizes(), size);
  // A size already held leaves the block alone, so views taken earlier stay valid.
  if (!sizes) return;
  Contents contents = CurrentContents();
  contents.sizes = *sizes;
  Build(contents);
}

void ItemRecord::ClearSizes() {
  if (Sizes().empty()) return;
  Contents contents = CurrentContents();
  // With no sizes left, Build leaves out their view and count word, and the whole block if nothing
  // else needs one.
  contents.sizes = NumberRun();
  Build(contents);
}

void ItemRecord::SetSizes(const SizeSet& sizes) {
  if (sizes.empty() && Sizes().empty()) return;
  Contents contents = CurrentContents();
  // `sizes` may be this record's own set: the run points at its numbers, which stay in place until
  // Build has copied them.
  contents.sizes = NumberRun::Of(sizes);
  Build(contents);
}

void ItemRecord::AddThreatId(int32_t id) {
  std::optional<NumberRun> ids = NumberRun::With(threat_ids_, id);
  if (!ids) return;
  Contents contents = CurrentContents();
  contents.threat_ids = *ids;
  Build(contents);
}

void ItemRecord::ClearThreatIds() {
  if (threat_ids_.empty()) return;
  Contents contents = CurrentContents();
  contents.threat_ids = NumberRun();
  Build(contents);
}

void ItemRecord::SetThreatIds(const ThreatIdSet& ids) {
  if (ids.empty() && threat_ids_.empty()) return;
  Contents contents = CurrentContents();
  contents.threat_ids = NumberRun::Of(ids);
  Build(contents);
}

// --- order -----------------------------------------------------------------------

bool ItemRecord::PrecedesByType(int32_t type, const ItemRecord& a,
                                const ItemRecord& b) {
  switch (type) {
    case 2:
      return CompareTexts(a.KeyText(), b.KeyText()) < 0;
    case 3:
    case 4:
    case 5:
    case 6:
      return CompareTexts(a.Name(), b.Name()) < 0;
    case 8: {
      int by_name = CompareTexts(a.Name(), b.Name());
      if (by_name != 0) return by_name < 0;
      // An absent or empty location sorts ahead of the others of the same name, so a probe without
      // location falls at the front of that name's entries.
      return CompareTexts(a.Location(), b.Location()) < 0;
    }
    case 9: {
      int by_key = CompareTexts(a.KeyText(), b.KeyText());
      if (by_key != 0) return by_key < 0;
      return CompareTexts(a.Name(), b.Name()) < 0;
    }
    default:  // 0, 1, 7 and every other type
      // Signed comparison: a record still at the default id -1 sorts before those with ids from 0
      // up.
      return a.Id() < b.Id();
  }
}

// --- threat identifier text ------------------------------------------------------

bool ItemRecord::ThreatIdText(char* destination) const {
  if (destination == nullptr) return false;
  char* out = destination;
  bool first = true;
  for (int32_t id : threat_ids_) {
    // An identifier takes at most 11 characters, so for n > 0 identifiers 12 * n bytes are enough,
    // commas and terminating zero included; an empty set needs 1 byte.
    if (!first) *out++ = ',';
    first = false;
    out = WriteDecimal(id, out);
  }
  *out = '\0';
  return true;
}

std::string ItemRecord::ThreatIdText() const {
  std::string text;
  char digits[12];
  for (int32_t id : threat_ids_) {
    // Each identifier writes at least one digit, so the text is empty only before the first.
    if (!text.empty()) text.push_back(',');
    char* end = WriteDecimal(id, digits);
    text.append(digits, static_cast<size_t>(end - digits));
  }
  return text;
}

}  // namespace vellum
