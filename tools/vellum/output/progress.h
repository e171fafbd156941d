// The progress line of a scan on standard error: files examined, bytes
// read, the rate of the reads, the elapsed time and the item being examined, shortened in the
// middle to fit the terminal. It is redrawn in place ("\r", then the line,
// then clear-to-end-of-line), never one line per update, and only when the
// stream is a terminal and the user did not ask for quiet; otherwise every
// call does nothing.
#ifndef VELLUM_TOOLS_VELLUM_PROGRESS_H_
#define VELLUM_TOOLS_VELLUM_PROGRESS_H_

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace vellum::cli {

// "1.5 MB", "12 bytes": a size for people (powers of 1024).
std::string HumanBytes(uint64_t bytes);
// "0:07", "12:34", "1:02:03".
std::string HumanDuration(double seconds);
// `text` cut in the middle with "..." to at most `width` characters (UTF-8
// sequences are kept whole); control characters become '?'.
std::string ShortenMiddle(const std::string& text, size_t width);

class Progress {
 public:
  // Draws on `stream` when `enabled` and the stream is a terminal.
  Progress(std::FILE* stream, bool enabled);
  ~Progress();  // clears the line
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  bool Active() const { return active_; }
  // Redraws the line with these totals (the files examined, the bytes read)
  // and the current item.
  void Update(uint64_t files, uint64_t bytes_read, const std::string& current);
  // Removes the line (before the results are printed).
  void Clear();

 private:
  std::FILE* stream_;
  bool active_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace vellum::cli

#endif  // VELLUM_TOOLS_VELLUM_PROGRESS_H_
