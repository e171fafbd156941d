// The entries name no source file or line of this program (CODE_FILE...).
#define SD_JOURNAL_SUPPRESS_LOCATION
#include <sys/stat.h>
#include <sys/uio.h>
#include <systemd/sd-journal.h>

#include <cstring>

#include "tools/vellum/output/journal_sink.h"

namespace vellum::cli {

namespace {

// Where journald listens; sd_journal_sendv drops an entry silently when
// nothing is there, so the sink looks first and says so.
constexpr const char* kJournalSocket = "/run/systemd/journal/socket";

// sd_journal_sendv: each field one "NAME=value" vector, the value's bytes
// as they are (the native protocol carries newlines and any other byte).
class SystemSink : public JournalSink {
 public:
  bool Send(const JournalEntry& entry, std::string* error) override {
    struct stat socket_facts;
    if (::stat(kJournalSocket, &socket_facts) != 0 || !S_ISSOCK(socket_facts.st_mode)) {
      *error = std::string("no journal listens at ") + kJournalSocket;
      return false;
    }
    std::vector<std::string> texts;
    texts.reserve(entry.size());
    std::vector<struct iovec> vectors;
    vectors.reserve(entry.size());
    for (const JournalField& field : entry) {
      texts.push_back(field.first + "=" + field.second);
      vectors.push_back({texts.back().data(), texts.back().size()});
    }
    const int result = sd_journal_sendv(vectors.data(), static_cast<int>(vectors.size()));
    if (result < 0) {
      *error = std::strerror(-result);
      return false;
    }
    return true;
  }
};

}  // namespace

std::unique_ptr<JournalSink> SystemJournal() { return std::make_unique<SystemSink>(); }

}  // namespace vellum::cli
