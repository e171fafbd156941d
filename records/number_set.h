// NumberSet: the ascending, repeat-free set of 32-bit numbers that a record
// keeps for its sizes and its threat identifiers.
//
// A set is one pointer to a run of 32-bit words: a count word, then the
// numbers in ascending order. A set made by its constructors, Insert or a
// copy owns its run (a heap block that grows by doubling). The sets that an
// ItemRecord hands out are views of a run inside the record's own block: a
// caller only ever sees them as const, and copying one gives an owning set.
// The high bit of the count word tells an owned run from a viewed one.
#ifndef VELLUM_RECORDS_NUMBER_SET_H_
#define VELLUM_RECORDS_NUMBER_SET_H_

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <new>
#include <stdexcept>
#include <type_traits>

namespace vellum {

class ItemRecord;

// An ascending set of numbers without repeats. Iteration visits the numbers
// in ascending order.
template <typename T>
class NumberSet {
  static_assert(std::is_same_v<T, uint32_t> || std::is_same_v<T, int32_t>,
                "a NumberSet holds 32-bit numbers");

 public:
  using value_type = T;
  using const_iterator = const T*;
  using iterator = const_iterator;
  using size_type = std::size_t;

  constexpr NumberSet() noexcept = default;
  // The given numbers, sorted; repeats are kept once.
  NumberSet(std::initializer_list<T> values) {
    if (values.size() == 0) return;
    words_ = Allocate(values.size());
    T* first = Values(words_);
    std::copy(values.begin(), values.end(), first);
    std::sort(first, first + values.size());
    T* last = std::unique(first, first + values.size());
    words_[0] = static_cast<uint32_t>(last - first) | kOwnedBit;
  }
  // A copy always owns its numbers, whether `other` owns or views them.
  NumberSet(const NumberSet& other) : words_(CopyOf(other)) {}
  // Takes the numbers of an owning set; copies those of a view.
  NumberSet(NumberSet&& other)
      : words_(other.Owned() ? other.words_ : CopyOf(other)) {
    if (other.Owned()) other.words_ = nullptr;
  }
  NumberSet& operator=(const NumberSet& other) {
    if (this != &other) Replace(CopyOf(other));
    return *this;
  }
  NumberSet& operator=(NumberSet&& other) {
    if (this == &other) return *this;
    if (other.Owned()) {
      Replace(other.words_);
      other.words_ = nullptr;
    } else {
      Replace(CopyOf(other));
    }
    return *this;
  }
  ~NumberSet() { Release(); }

  // Inserts `value`; returns false (and changes nothing) when present.
  bool Insert(T value) {
    const std::size_t count = size();
    const T* first = begin();
    const std::size_t at =
        static_cast<std::size_t>(std::lower_bound(first, first + count, value) -
                                 first);
    if (at != count && first[at] == value) return false;
    if (Owned() && count != std::bit_ceil(count)) {
      // Room is left: the run holds bit_ceil(count) numbers at least.
      T* values = Values(words_);
      std::memmove(values + at + 1, values + at, (count - at) * sizeof(T));
      values[at] = value;
    } else {
      uint32_t* grown = Allocate(count == 0 ? 1 : count * 2);
      T* values = Values(grown);
      if (count != 0) {
        std::memcpy(values, first, at * sizeof(T));
        std::memcpy(values + at + 1, first + at, (count - at) * sizeof(T));
      }
      values[at] = value;
      Replace(grown);
    }
    words_[0] = static_cast<uint32_t>(count + 1) | kOwnedBit;
    return true;
  }
  void Clear() { Replace(nullptr); }
  bool Contains(T value) const {
    return std::binary_search(begin(), end(), value);
  }

  const_iterator begin() const { return words_ ? Values(words_) : nullptr; }
  const_iterator end() const { return begin() + size(); }
  size_type size() const { return words_ ? words_[0] & kCountMask : 0; }
  bool empty() const { return size() == 0; }

  friend bool operator==(const NumberSet& a, const NumberSet& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
  }

 private:
  friend class ItemRecord;

  static constexpr uint32_t kOwnedBit = 0x80000000u;
  static constexpr uint32_t kCountMask = 0x7fffffffu;

  // The numbers of a run, after its count word. (A run's words are created
  // as uint32_t; int32_t numbers read them as their signed counterpart.)
  static T* Values(uint32_t* words) {
    return reinterpret_cast<T*>(words + 1);
  }
  static const T* Values(const uint32_t* words) {
    return reinterpret_cast<const T*>(words + 1);
  }

  // A run for `capacity` numbers with its count word left to the caller.
  static uint32_t* Allocate(std::size_t capacity) {
    if (capacity > kCountMask ||
        capacity >= SIZE_MAX / sizeof(uint32_t) - 1) {
      throw std::length_error("NumberSet: too many numbers");
    }
    return static_cast<uint32_t*>(
        ::operator new((capacity + 1) * sizeof(uint32_t)));
  }
  // An owned copy of the numbers of `other`; null when it has none.
  static uint32_t* CopyOf(const NumberSet& other) {
    const std::size_t count = other.size();
    if (count == 0) return nullptr;
    uint32_t* words = Allocate(count);
    std::memcpy(Values(words), other.begin(), count * sizeof(T));
    words[0] = static_cast<uint32_t>(count) | kOwnedBit;
    return words;
  }

  bool Owned() const { return words_ != nullptr && (words_[0] & kOwnedBit); }
  void Release() {
    if (Owned()) ::operator delete(words_);
    words_ = nullptr;
  }
  void Replace(uint32_t* words) {
    Release();
    words_ = words;
  }

  // Null for an empty owning set; otherwise the count word of the run.
  uint32_t* words_ = nullptr;
};

using SizeSet = NumberSet<uint32_t>;
using ThreatIdSet = NumberSet<int32_t>;

}  // namespace vellum

#endif  // VELLUM_RECORDS_NUMBER_SET_H_
