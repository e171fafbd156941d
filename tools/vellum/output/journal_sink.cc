/*
 * Chooses where journal entries go and holds the sink that appends them to a file instead of the
 * system journal.
 */
#include "tools/vellum/output/journal_sink.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/vellum/output/json_lines.h"

namespace vellum::cli {

namespace {

class RecordingSink : public JournalSink {
 public:
  explicit RecordingSink(std::string file) : file_(std::move(file)) {}

  bool Send(const JournalEntry& entry, std::string* error) override {
    JsonObject object = JsonObject::object();
    // Assigning by name keeps one value per name: if a name came twice, the last value would stand
    // at the first one's place.
    for (const JournalField& field : entry) object[field.first] = field.second;
    const std::string line = JsonText(object) + "\n";
    std::FILE* out = std::fopen(file_.c_str(), "ab");
    if (out == nullptr) {
      *error = file_ + " cannot be opened: " + std::strerror(errno);
      return false;
    }
    const bool written = std::fwrite(line.data(), 1, line.size(), out) == line.size();
    // fclose stands first in the test so that it runs even after a short write. It also flushes
    // the buffer, so a write error may show only here.
    if (std::fclose(out) != 0 || !written) {
      *error = file_ + " cannot be written";
      return false;
    }
    return true;
  }

 private:
  std::string file_;
};

}  // namespace

std::unique_ptr<JournalSink> RecordingJournal(const std::string& file) {
  return std::make_unique<RecordingSink>(file);
}

std::unique_ptr<JournalSink> OpenJournal() {
  if (const char* file = std::getenv("VELLUM_JOURNAL_RECORD"); file != nullptr && *file) {
    return RecordingJournal(file);
  }
  return SystemJournal();
}

}  // namespace vellum::cli
