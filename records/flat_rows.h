// FlatRows: rows of a trivially copyable type in one block of memory that
// grows in place where the allocator can (a large block is remapped, not
// copied), so that building a table of n rows holds little more than n rows
// at any moment, unlike a vector that doubles and copies. Move-only; its
// rows are reached as a plain array. When memory runs out, std::bad_alloc
// propagates and the rows stay as they were. SortByLeadingBytes sorts such
// rows in place.
#ifndef VELLUM_RECORDS_FLAT_ROWS_H_
#define VELLUM_RECORDS_FLAT_ROWS_H_

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

namespace vellum {

template <typename Row>
class FlatRows {
  static_assert(std::is_trivially_copyable_v<Row>);

 public:
  FlatRows() = default;
  FlatRows(FlatRows&& other) noexcept { Swap(other); }
  FlatRows& operator=(FlatRows&& other) noexcept {
    FlatRows gone(std::move(other));
    Swap(gone);
    return *this;
  }
  ~FlatRows() { std::free(data_); }

  Row* begin() { return data_; }
  Row* end() { return data_ + size_; }
  const Row* begin() const { return data_; }
  const Row* end() const { return data_ + size_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  Row& operator[](size_t i) { return data_[i]; }
  const Row& operator[](size_t i) const { return data_[i]; }

  void push_back(const Row& row) {
    if (size_ == capacity_) Reserve(capacity_ < 64 ? 64 : capacity_ + capacity_ / 2);
    data_[size_++] = row;
  }
  void Append(const Row* first, size_t count) {
    if (count == 0) return;
    if (capacity_ - size_ < count) Reserve(size_ + count);
    std::memcpy(static_cast<void*>(data_ + size_), first, count * sizeof(Row));
    size_ += count;
  }
  // Keeps the first `count` rows (count <= size) and gives back the memory
  // past them.
  void Truncate(size_t count) {
    size_ = count;
    if (size_ == capacity_) return;
    if (size_ == 0) {
      std::free(data_);
      data_ = nullptr;
      capacity_ = 0;
      return;
    }
    Reserve(size_);
  }

 private:
  void Swap(FlatRows& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
  }
  void Reserve(size_t capacity) {
    void* grown = std::realloc(static_cast<void*>(data_), capacity * sizeof(Row));
    if (grown == nullptr) throw std::bad_alloc();
    data_ = static_cast<Row*>(grown);
    capacity_ = capacity;
  }

  Row* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// Sorts rows by `less`, where byte_of(row, k) is the k-th byte (k = 0, 1)
// of the key `less` orders by first: the rows are split apart in place by
// their first key byte, then each run by its second (random keys then leave
// runs of a few rows), and each run is then sorted by comparison. No memory
// beyond the rows is taken.
template <typename Row, typename ByteOf, typename Less>
void SortByLeadingBytes(Row* first, Row* last, ByteOf byte_of, Less less, size_t byte = 0) {
  constexpr size_t kDeepest = 2;
  constexpr std::ptrdiff_t kSmallRun = 64;
  if (last - first <= kSmallRun || byte == kDeepest) {
    std::sort(first, last, less);
    return;
  }
  size_t ends[256] = {};
  for (const Row* row = first; row != last; ++row) ++ends[byte_of(*row, byte)];
  size_t next[256];
  size_t start = 0;
  for (size_t b = 0; b < 256; ++b) {
    next[b] = start;
    start += ends[b];
    ends[b] = start;
  }
  // Each row is moved once, straight to the place of its byte's run.
  for (size_t b = 0; b < 256; ++b) {
    while (next[b] < ends[b]) {
      Row row = first[next[b]];
      for (size_t k = byte_of(row, byte); k != b; k = byte_of(row, byte)) {
        std::swap(row, first[next[k]++]);
      }
      first[next[b]++] = row;
    }
  }
  size_t begin = 0;
  for (size_t b = 0; b < 256; ++b) {
    SortByLeadingBytes(first + begin, first + ends[b], byte_of, less, byte + 1);
    begin = ends[b];
  }
}

}  // namespace vellum

#endif  // VELLUM_RECORDS_FLAT_ROWS_H_
