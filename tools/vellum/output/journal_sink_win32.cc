/*
 * Gives Windows a journal sink that refuses each entry with a reason, so OpenJournal needs no
 * Windows case.
 */
#include "tools/vellum/output/journal_sink.h"

namespace vellum::cli {

namespace {

class NoJournal : public JournalSink {
 public:
  bool Send(const JournalEntry& /*entry*/, std::string* error) override {
    *error = "Windows has no journal";
    return false;
  }
};

}  // namespace

std::unique_ptr<JournalSink> SystemJournal() { return std::make_unique<NoJournal>(); }

}  // namespace vellum::cli
