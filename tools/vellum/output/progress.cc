/*
 * Draws a scan's progress as one terminal line rewritten in place, and formats the sizes,
 * durations and shortened names in it. Update composes the totals, fits them and the current item
 * to the terminal's width and marks the line as drawn; Clear erases it only when that mark is set,
 * and the destructor calls Clear. Shortening and padding count UTF-8 characters rather than bytes,
 * through CharacterStarts. The clock behind the rate and the elapsed time starts in the
 * constructor.
 */
#include "tools/vellum/output/progress.h"

#include "tools/vellum/host/host_files.h"

namespace vellum::cli {

namespace {

// The characters of `text` (UTF-8 sequences counted once) and the byte
// offset where each starts; stray bytes count as one character each.
std::vector<size_t> CharacterStarts(const std::string& text) {
  std::vector<size_t> starts;
  for (size_t i = 0; i < text.size(); ++i) {
    // A byte of the form 10xxxxxx continues the character before it and adds no start. At the very
    // beginning there is none before it, so it starts one, and the first offset is 0 for any text
    // that is not empty.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 || starts.empty()) {
      starts.push_back(i);
    }
  }
  return starts;
}

#if defined(_WIN32)
// A console may not take terminal escapes: the line is padded to the width.
constexpr bool kPadLine = true;
constexpr const char* kClearToEnd = "";
#else
constexpr bool kPadLine = false;
constexpr const char* kClearToEnd = "\x1b[K";
#endif

// The columns a progress line may fill: one stays free, since a line that
// fills the terminal would wrap.
size_t Room(std::FILE* stream) {
  const int width = host::TerminalWidth(stream);
  // A width of 0 or less must not reach the cast, where width - 1 would turn into a huge size_t.
  return width > 1 ? static_cast<size_t>(width - 1) : 0;
}

}  // namespace

std::string HumanBytes(uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  static const char* const kUnits[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
  double value = static_cast<double>(bytes) / 1024.0;
  size_t unit = 0;
  // 1572864 bytes enter as 1536.0 KB and leave after one step as 1.5 MB. The second test stops at
  // the last unit.
  while (value >= 1024.0 && unit + 1 < sizeof kUnits / sizeof kUnits[0]) {
    value /= 1024.0;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, value < 10.0 ? "%.1f %s" : "%.0f %s", value, kUnits[unit]);
  return text;
}

std::string HumanDuration(double seconds) {
  // Written as a negation so that NaN, which fails every comparison, becomes 0 as well; converting
  // it to an integer below would be undefined.
  if (!(seconds > 0)) seconds = 0;
  const auto total = static_cast<unsigned long long>(seconds);
  const unsigned long long hours = total / 3600, minutes = total / 60 % 60, rest = total % 60;
  char text[48];
  if (hours > 0) {
    std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", hours, minutes, rest);
  } else {
    std::snprintf(text, sizeof text, "%llu:%02llu", minutes, rest);
  }
  return text;
}

std::string ShortenMiddle(const std::string& text, size_t width) {
  std::string clean = text;
  for (char& c : clean) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = '?';
  }
  const std::vector<size_t> starts = CharacterStarts(clean);
  if (starts.size() <= width) return clean;
  // There is no room for text beside the dots, and below 3 the subtraction that follows would
  // wrap.
  if (width <= 3) return std::string(width, '.');
  const size_t keep = width - 3;
  const size_t head = keep / 2;
  // For width 10, 7 characters are kept, 3 at the head and 4 at the tail. The tail gets the odd
  // one, so it is at least 1 and its index into `starts` stays in range.
  const size_t tail = keep - head;
  const size_t head_end = starts[head];
  const size_t tail_start = starts[starts.size() - tail];
  return clean.substr(0, head_end) + "..." + clean.substr(tail_start);
}

Progress::Progress(std::FILE* stream, bool enabled)
    : stream_(stream),
      active_(enabled && host::IsTerminal(stream)),
      start_(std::chrono::steady_clock::now()) {}

Progress::~Progress() { Clear(); }

void Progress::Update(uint64_t files, uint64_t bytes_read, const std::string& current) {
  if (!active_) return;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  // Until 0.05 seconds have passed the rate shows as 0, since so short a time would give a
  // meaningless figure.
  const double rate =
      seconds > 0.05 ? static_cast<double>(bytes_read) / (1024.0 * 1024.0) / seconds : 0;
  char totals[160];
  std::snprintf(totals, sizeof totals, "%llu %s, %s read, %.1f MB/s, %s",
                static_cast<unsigned long long>(files), files == 1 ? "file" : "files",
                HumanBytes(bytes_read).c_str(), rate, HumanDuration(seconds).c_str());
  std::string line = totals;
  const size_t room = Room(stream_);
  // The 2 stands for the spaces before the item. The strict comparison leaves the item at least
  // one column and keeps the subtraction from wrapping.
  if (line.size() + 2 < room && !current.empty()) {
    line += "  " + ShortenMiddle(current, room - line.size() - 2);
  } else if (line.size() > room) {
    line = ShortenMiddle(line, room);
  }
  if (kPadLine) {
    const size_t shown = CharacterStarts(line).size();
    if (shown < room) line.append(room - shown, ' ');
  }
  std::fprintf(stream_, "\r%s%s", line.c_str(), kClearToEnd);
  std::fflush(stream_);
  drawn_ = true;
}

void Progress::Clear() {
  if (!active_ || !drawn_) return;
  if (kPadLine) {
    std::fprintf(stream_, "\r%s\r", std::string(Room(stream_), ' ').c_str());
  } else {
    std::fprintf(stream_, "\r%s", kClearToEnd);
  }
  std::fflush(stream_);
  drawn_ = false;
}

}  // namespace vellum::cli
