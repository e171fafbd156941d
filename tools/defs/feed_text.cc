/*
 * Turns a file read in chunks into single bytes, and those into lines or CSV records. Both readers
 * pull bytes from a FeedStream and give the last one back when they have looked one too far. The
 * stream is held by reference while each reader counts lines for itself, so line numbers are right
 * only if one reader takes the stream from its start.
 */
#include "tools/defs/feed_text.h"

#include <utility>

namespace vellum::defs {

namespace {

constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

FeedStream::FeedStream(std::unique_ptr<platform::ReadableFile> file)
    : file_(std::move(file)), chunk_(kChunkSize) {}

// Refills only when a byte is asked for, never after handing one out. After a successful call
// begin_ is therefore at least 1, and Back() works even on the first byte of a new chunk.
bool FeedStream::Next(char* byte) {
  if (begin_ == end_) {
    if (ended_ || !file_) return false;
    size_t got = 0;
    if (file_->Read(chunk_.data(), chunk_.size(), &got) != platform::kOk) {
      // A failed read returns false just as the end of the file does; failed_ is what tells the
      // two apart.
      failed_ = true;
      ended_ = true;
      return false;
    }
    if (got == 0) {
      ended_ = true;
      return false;
    }
    begin_ = 0;
    // Keeps begin_ inside chunk_ even if a read reports more bytes than were asked for.
    end_ = got < chunk_.size() ? got : chunk_.size();
  }
  *byte = chunk_[begin_++];
  return true;
}

bool LineReader::Next(FeedLine* line) {
  line->text.clear();
  line->too_long = false;
  char c = 0;
  // Looks one byte ahead to tell an empty line from the end of the file: "a\n" gives one line,
  // "a\n\n" gives two.
  if (!stream_.Next(&c)) return false;
  stream_.Back();
  line->number = ++number_;
  while (stream_.Next(&c) && c != '\n') {
    if (line->too_long) continue;
    // The loop still runs to the line end, so the next call starts on a fresh line. A carriage
    // return counts towards the bound, as it is dropped only after the loop.
    if (line->text.size() >= max_length_) {
      line->too_long = true;
      line->text.clear();
      line->text.shrink_to_fit();
      continue;
    }
    line->text.push_back(c);
  }
  if (!line->text.empty() && line->text.back() == '\r') line->text.pop_back();
  if (number_ == 1 && line->text.compare(0, 3, kByteOrderMark) == 0) {
    line->text.erase(0, 3);
  }
  return true;
}

void CsvReader::SkipLine() {
  char c = 0;
  while (stream_.Next(&c) && c != '\n') {
  }
  ++line_;
}

bool CsvReader::Next(CsvRecord* record) {
  for (;;) {
    *record = CsvRecord();
    // Taken before any byte is read, as line_ moves on while a quoted field spans lines.
    record->line = line_;
    char c = 0;
    if (!stream_.Next(&c)) return false;
    if (!started_) {
      started_ = true;
      // A byte-order mark before the first record.
      if (c == kByteOrderMark[0]) {
        char second = 0, third = 0;
        if (stream_.Next(&second) && second == kByteOrderMark[1] && stream_.Next(&third) &&
            third == kByteOrderMark[2]) {
          // The byte after the mark is then treated below like any first byte, be it a line end,
          // "#" or text.
          if (!stream_.Next(&c)) return false;
        } else {
          record->bad = "the first line starts with bytes that are no text";
          SkipLine();
          return true;
        }
      }
    }
    // A carriage return is passed over without counting, so an empty line ending in "\r\n" counts
    // once.
    if (c == '\n' || c == '\r') {
      if (c == '\n') ++line_;
      continue;  // an empty line
    }
    if (comments_ && c == '#') {
      std::string text(1, c);
      while (stream_.Next(&c) && c != '\n') {
        // A comment over the bound is cut short, not marked too long.
        if (text.size() < max_length_) text.push_back(c);
      }
      ++line_;
      if (!text.empty() && text.back() == '\r') text.pop_back();
      record->comment = true;
      record->fields.push_back(std::move(text));
      return true;
    }
    // Given back so that the field loop sees the record's first byte and counts it in its length.
    stream_.Back();
    size_t length = 0;
    std::string field;
    bool quoted = false;       // inside a quoted field
    bool was_quoted = false;   // the field had quotes (blanks after them are dropped)
    bool at_start = true;      // nothing but blanks of this field yet
    for (;;) {
      const bool more = stream_.Next(&c);
      if (!more) {
        // A last record without a line end is still handed out; the next call then returns false.
        if (record->too_long) return true;
        if (quoted) {
          record->bad = "a quoted field runs to the end of the file";
          record->fields.clear();
          return true;
        }
        record->fields.push_back(std::move(field));
        return true;
      }
      if (++length > max_length_ && !record->too_long) {
        // Given up: the rest of the record is read, quotes and all, but not kept.
        record->too_long = true;
        record->fields.clear();
        record->fields.shrink_to_fit();
        field.clear();
        field.shrink_to_fit();
      }
      if (record->too_long) {
        // Only the quote state is followed here. A doubled quote flips it twice and leaves it as
        // it was, so line ends inside quotes still do not end the record.
        if (c == '"') {
          quoted = !quoted;
        } else if (c == '\n') {
          ++line_;
          if (!quoted) return true;
        }
        continue;
      }
      if (quoted) {
        if (c == '"') {
          // A quote may close the field or be half of a doubled one, which takes one more byte to
          // tell. Back() is called only if that byte was read.
          char next = 0;
          const bool got = stream_.Next(&next);
          if (got && next == '"') {
            field.push_back('"');
            continue;
          }
          if (got) stream_.Back();
          quoted = false;
          continue;
        }
        if (c == '\n') ++line_;
        field.push_back(c);
        continue;
      }
      if (c == '\n' || c == ',') {
        // Blanks inside quotes are kept: the line `a , " b "` gives the fields "a" and " b ".
        if (!was_quoted) {
          while (!field.empty() && (IsBlank(field.back()) || field.back() == '\r')) {
            field.pop_back();
          }
        }
        record->fields.push_back(std::move(field));
        field.clear();
        if (c == '\n') {
          ++line_;
          return true;
        }
        was_quoted = false;
        at_start = true;
        continue;
      }
      // Outside quotes a carriage return is dropped wherever it stands, so "\r\n" ends a record as
      // "\n" does.
      if (c == '\r') continue;
      if (was_quoted) {
        if (IsBlank(c)) continue;
        record->bad = "text after the closing quote of a field";
        record->fields.clear();
        // The rest of the line is given up, so that reading resumes with the next line.
        SkipLine();
        return true;
      }
      if (at_start && IsBlank(c)) continue;
      if (at_start && c == '"') {
        quoted = true;
        was_quoted = true;
        at_start = false;
        continue;
      }
      at_start = false;
      field.push_back(c);
    }
  }
}

}  // namespace vellum::defs
