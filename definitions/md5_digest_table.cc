/*
 * Holds MD5 digests and their threat ids as rows of two 64-bit words, sorted so that the rows of
 * one digest form a run. Add appends rows, Seal sorts them and counts the runs, and RowsOf then
 * finds a run by binary search for Holds and Threats. Remove keeps the order and recounts, while
 * EntryAt and ForEach present each run as one entry.
 */
#include "definitions/md5_digest_table.h"

#include <algorithm>
#include <array>
#include <tuple>

namespace vellum {

namespace {

constexpr size_t kTextLength = 32;

// The value of each upper-case hexadecimal digit by its byte; 0xFF for any
// other byte (lower-case digits included: the reader gives upper case).
constexpr std::array<uint8_t, 256> kDigitValues = [] {
  std::array<uint8_t, 256> values{};
  values.fill(0xFF);
  for (int c = '0'; c <= '9'; ++c) values[static_cast<size_t>(c)] = static_cast<uint8_t>(c - '0');
  for (int c = 'A'; c <= 'F'; ++c) values[static_cast<size_t>(c)] = static_cast<uint8_t>(c - 'A' + 10);
  return values;
}();

void FormatWords(uint64_t high, uint64_t low, char* text) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  for (size_t i = 0; i < 16; ++i) {
    // The inverse of ParseText: i = 0 shifts by 60 and takes the top digit. No terminating null is
    // written.
    text[i] = kDigits[(high >> (60 - 4 * i)) & 0xF];
    text[16 + i] = kDigits[(low >> (60 - 4 * i)) & 0xF];
  }
}

}  // namespace

bool Md5DigestTable::ParseText(std::string_view text, uint64_t* high, uint64_t* low) {
  if (text.size() != kTextLength) return false;
  uint64_t words[2] = {0, 0};
  unsigned bad = 0;
  for (size_t i = 0; i < kTextLength; ++i) {
    const uint8_t value = kDigitValues[static_cast<uint8_t>(text[i])];
    // Digits have values up to 15 and leave the high four bits clear, while 0xFF sets them, so one
    // test after the loop catches a bad character anywhere.
    bad |= value;
    words[i / 16] = words[i / 16] << 4 | (value & 0xF);
  }
  if ((bad & 0xF0) != 0) return false;
  *high = words[0];
  *low = words[1];
  return true;
}

void Md5DigestTable::Add(uint64_t high, uint64_t low, int32_t id) {
  // The row count before the push serves as the record's place in the reading.
  rows_.push_back(Row{high, low, id, static_cast<uint32_t>(rows_.size())});
}

void Md5DigestTable::Seal() {
  SortByLeadingBytes(
      rows_.begin(), rows_.end(),
      [](const Row& row, size_t byte) { return static_cast<uint8_t>(row.high >> (56 - 8 * byte)); },
      [](const Row& a, const Row& b) {
        // The place breaks ties, so a run starts with the first record read: ids 9 then 4 for one
        // digest give an entry with id 9 and both in its set.
        return std::tie(a.high, a.low, a.order) < std::tie(b.high, b.low, b.order);
      });
  CountEntries();
}

void Md5DigestTable::CountEntries() {
  entries_ = 0;
  for (size_t i = 0; i < rows_.size(); ++i) {
    // Counts the starts of runs, which needs sorted rows: digests A, A, B give 2.
    if (i == 0 || rows_[i].high != rows_[i - 1].high || rows_[i].low != rows_[i - 1].low) {
      ++entries_;
    }
  }
}

std::pair<const Md5DigestTable::Row*, const Md5DigestTable::Row*> Md5DigestTable::RowsOf(
    std::string_view digest_text) const {
  uint64_t high = 0;
  uint64_t low = 0;
  // Two null pointers make an empty range, so callers treat malformed text as a digest not held.
  if (rows_.empty() || !ParseText(digest_text, &high, &low)) return {nullptr, nullptr};
  const auto key = [](const Row& row) { return std::pair(row.high, row.low); };
  const Row* first = std::lower_bound(
      rows_.begin(), rows_.end(), std::pair(high, low),
      [&key](const Row& row, const std::pair<uint64_t, uint64_t>& k) { return key(row) < k; });
  const Row* last = first;
  while (last != rows_.end() && last->high == high && last->low == low) ++last;
  return {first, last};
}

bool Md5DigestTable::Holds(std::string_view digest_text) const {
  const auto [first, last] = RowsOf(digest_text);
  return first != last;
}

bool Md5DigestTable::Threats(std::string_view digest_text, ThreatIdSet* threats) const {
  const auto [first, last] = RowsOf(digest_text);
  for (const Row* row = first; row != last; ++row) threats->Insert(row->id);
  return first != last;
}

void Md5DigestTable::Remove(const std::vector<std::string_view>& digest_texts) {
  std::vector<std::pair<uint64_t, uint64_t>> gone;
  for (std::string_view text : digest_texts) {
    uint64_t high = 0;
    uint64_t low = 0;
    if (ParseText(text, &high, &low)) gone.emplace_back(high, low);
  }
  if (gone.empty()) return;
  std::sort(gone.begin(), gone.end());
  // Matches on the digest alone, so the whole run goes. The rows kept stay in order, and no new
  // Seal is needed.
  const Row* kept = std::remove_if(rows_.begin(), rows_.end(), [&gone](const Row& row) {
    return std::binary_search(gone.begin(), gone.end(), std::pair(row.high, row.low));
  });
  rows_.Truncate(static_cast<size_t>(kept - rows_.begin()));
  CountEntries();
}

size_t Md5DigestTable::EntryAt(size_t row, Entry* entry) const {
  // Cleared first because ForEach reuses one Entry, which would otherwise carry ids over from the
  // previous digest.
  entry->ids = ThreatIdSet();
  if (row >= rows_.size()) return rows_.size();
  const Row& head = rows_[row];
  size_t next = row;
  while (next < rows_.size() && rows_[next].high == head.high && rows_[next].low == head.low) {
    entry->ids.Insert(rows_[next].id);
    ++next;
  }
  entry->id = head.id;
  FormatWords(head.high, head.low, entry->text);
  return next;
}

void Md5DigestTable::ForEach(const std::function<void(const Entry& entry)>& visit) const {
  Entry entry;
  for (size_t row = 0; row < rows_.size();) {
    // The answer lies past the current run, so each step advances and the loop ends at the row
    // count.
    row = EntryAt(row, &entry);
    visit(entry);
  }
}

}  // namespace vellum
