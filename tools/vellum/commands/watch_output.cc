/*
 * Turns what the watcher did into output. Denials and detections go to the context's out as a text
 * line or a JSON object and then to the journal, while other news goes to err through Notice. One
 * mutex guards the writing, the definitions version and the journal state. It is not recursive, so
 * a method that holds it must not call Notice or SetDefinitionsVersion.
 */
#include "tools/vellum/commands/watch_output.h"

#include "tools/vellum/host/host_files.h"
#include "tools/vellum/output/journal_entries.h"
#include "tools/vellum/output/json_lines.h"
#include "vellum/vellum.h"

namespace vellum::cli {

WatchOutput::WatchOutput(const CommandContext& context,
                         std::unique_ptr<JournalSink> journal)
    : context_(context), journal_(std::move(journal)) {}

void WatchOutput::SetDefinitionsVersion(const std::string& version) {
  std::lock_guard<std::mutex> guard(mutex_);
  version_ = version;
}

// Denied and Written call this with mutex_ held, so it takes no lock itself. For the same reason
// it prints its failure directly: Notice would lock mutex_ a second time.
void WatchOutput::Journal(JournalEntry entry) {
  if (journal_ == nullptr || journal_failed_) return;
  std::string error;
  if (!journal_->Send(entry, &error)) {
    // Said once: the watcher goes on without the journal.
    journal_failed_ = true;
    if (!context_.quiet) {
      std::fprintf(context_.err, "%s: the journal entry could not be written: %s\n",
                   context_.program.c_str(), error.c_str());
    }
  }
}

void WatchOutput::Denied(const WatchEvent& event, const Verdict& verdict, bool cached) {
  const std::string how =
      verdict.kind == Verdict::Kind::kDetected
          ? "file-digest" + (verdict.digest.empty() ? "" : " " + verdict.digest)
          : "not judged (" + verdict.why + "), denied as --fail-closed asks";
  const std::string line = "denied " + PrintableText(event.path) + ": " + how +
                           " (exec by process " + std::to_string(event.pid) + ")";
  std::lock_guard<std::mutex> guard(mutex_);
  if (context_.json) {
    JsonObject object = JsonLine("denied");
    object["path"] = event.path;
    object["kind"] =
        verdict.kind == Verdict::Kind::kDetected ? "file-digest" : "unjudged";
    // The digest key is written even when there is no digest, whereas reason is added only for a
    // file that was not judged.
    object["digest"] = verdict.digest.empty() ? JsonObject() : JsonObject(verdict.digest);
    object["pid"] = event.pid;
    object["cached"] = cached;
    if (verdict.kind != Verdict::Kind::kDetected) object["reason"] = verdict.why;
    WriteJsonLine(context_.out, object);
  } else {
    std::fprintf(context_.out, "%s\n", line.c_str());
    std::fflush(context_.out);
  }
  Detection detection;
  detection.kind = VELLUM_FOUND_FILE_BY_DIGEST;
  detection.location = host::FolderOf(event.path) + "/";
  detection.name = host::BaseName(event.path);
  // The entry carries the text line even when out got JSON. version_ is read under the lock
  // because a reload may be setting it on the other thread.
  JournalEntry entry =
      DetectionEntry(detection, event.path, line, verdict.digest, version_);
  entry.emplace_back("VELLUM_ACTION", "denied");
  entry.emplace_back("VELLUM_PID", std::to_string(event.pid));
  Journal(std::move(entry));
}

void WatchOutput::Unjudged(const WatchEvent& event, const std::string& why,
                           bool allowed) {
  Notice((allowed ? "allowed unjudged " : "denied unjudged ") +
         PrintableText(event.path) + ": " + why);
}

void WatchOutput::Reloaded(bool done, const std::string& version,
                           const std::string& error) {
  // The lock is taken and released in here before Notice takes it again. After a failed reload
  // version_ stays as it was, so later journal entries go on naming the old definitions.
  if (done) SetDefinitionsVersion(version);
  Notice(done ? "definitions " + version + " loaded"
              : "the definitions were not reloaded: " + error);
}

void WatchOutput::Written(const StoredDetection& detection, const ShownAction* taken,
                          const std::string& note) {
  const std::string line = DetectionLine(detection, false, taken);
  std::lock_guard<std::mutex> guard(mutex_);
  if (context_.json) {
    WriteJsonLine(context_.out, DetectionObject(detection, taken));
  } else {
    std::fprintf(context_.out, "%s\n", line.c_str());
    // The note is part of the text form only; the JSON object is built without it.
    if (!note.empty()) std::fprintf(context_.out, "%s\n", note.c_str());
    std::fflush(context_.out);
  }
  Journal(DetectionEntry(detection.detection, ShownPath(detection.detection), line, "",
                         version_));
}

void WatchOutput::Notice(const std::string& line) {
  if (context_.quiet) return;
  std::lock_guard<std::mutex> guard(mutex_);
  std::fprintf(context_.err, "%s: %s\n", context_.program.c_str(), line.c_str());
}

}  // namespace vellum::cli
