// Reading the text of a feed file as it streams in, so that a feed of any
// size is never held whole: FeedStream hands out its bytes through the
// platform in chunks; LineReader cuts them into lines of a bounded length;
// CsvReader into CSV records (fields separated by ",", quoted fields with
// "" for a quote and line ends inside), of a bounded length too, with "#"
// comment lines handed out whole when asked for.
//
// Failures: a line or record longer than its bound is read past without
// being held and handed out marked too long; a quoted field that runs to the
// end of the file, or text after a closing quote, is handed out marked bad
// with the reason; a failed read ends the stream (Failed()).
#ifndef VELLUM_TOOLS_DEFS_FEED_TEXT_H_
#define VELLUM_TOOLS_DEFS_FEED_TEXT_H_

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace vellum::defs {

class FeedStream {
 public:
  static constexpr size_t kChunkSize = 64 * 1024;

  explicit FeedStream(std::unique_ptr<platform::ReadableFile> file);
  // The next byte; false at the end of the file or when a read fails.
  bool Next(char* byte);
  // Gives the last byte taken back to the stream (once after each Next).
  void Back() { --begin_; }
  // True once a read failed.
  bool Failed() const { return failed_; }

 private:
  std::unique_ptr<platform::ReadableFile> file_;
  std::vector<char> chunk_;
  size_t begin_ = 0;
  size_t end_ = 0;
  bool ended_ = false;
  bool failed_ = false;
};

struct FeedLine {
  std::string text;       // without its line end (a carriage return before it dropped)
  size_t number = 0;      // 1 for the first line
  bool too_long = false;  // longer than the bound: `text` is empty
};

class LineReader {
 public:
  LineReader(FeedStream& stream, size_t max_length)
      : stream_(stream), max_length_(max_length) {}
  // The next line; false at the end of the file. A UTF-8 byte-order mark
  // before the first line is dropped.
  bool Next(FeedLine* line);

 private:
  FeedStream& stream_;
  size_t max_length_;
  size_t number_ = 0;
};

struct CsvRecord {
  std::vector<std::string> fields;
  size_t line = 0;        // the line it starts on
  bool comment = false;   // a line starting with "#" (when asked for): fields[0] is the line
  bool too_long = false;  // longer than the bound: no fields
  std::string bad;        // why the record cannot be read, or empty
};

class CsvReader {
 public:
  // `comments`: a line that starts with "#" is a comment, not a record.
  CsvReader(FeedStream& stream, size_t max_length, bool comments)
      : stream_(stream), max_length_(max_length), comments_(comments) {}
  // The next record (empty lines are none); false at the end of the file.
  // Blanks around a quoted field are dropped.
  bool Next(CsvRecord* record);

 private:
  // Reads to the end of the line, for a record given up.
  void SkipLine();

  FeedStream& stream_;
  size_t max_length_;
  bool comments_;
  size_t line_ = 1;
  bool started_ = false;
};

}  // namespace vellum::defs

#endif  // VELLUM_TOOLS_DEFS_FEED_TEXT_H_
