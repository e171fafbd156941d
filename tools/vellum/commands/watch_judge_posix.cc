/*
 * Turns the watcher's events into engine calls: a program is read whole into memory through the
 * event's descriptor and checked as bytes, while a written file is checked by its path, and what
 * is found there is saved, acted on and shown. JudgeProgram, ScanWritten and Reload share one
 * engine session, so they must run one after another. HoldDefinitions takes the folder's lock
 * without touching the session, so it can wait on another thread meanwhile.
 */
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cipher/md5.h"
#include "tools/vellum/actions/scan_actions.h"
#include "tools/vellum/commands/watch_judge.h"
#include "tools/vellum/host/folder_lock.h"
#include "tools/vellum/store/detection_store.h"
#include "vellum/vellum.h"

namespace vellum::cli {

// Reads at explicit offsets until `size` bytes are in: with a size of 10 and a first read of 4,
// the next asks for 6 bytes at offset 4. After false, `*bytes` may be filled in part and must not
// be used.
bool ReadThroughDescriptor(int descriptor, uint64_t size, std::string* bytes,
                           std::string* error) {
  bytes->resize(size);
  uint64_t done = 0;
  while (done < size) {
    const ssize_t got =
        ::pread(descriptor, bytes->data() + done, size - done, static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *error = std::string("could not be read: ") + std::strerror(errno);
      return false;
    }
    if (got == 0) {
      *error = "it grew shorter while it was read";
      return false;
    }
    done += static_cast<uint64_t>(got);
  }
  // One byte past the end tells whether the file outgrew `size`; a longer file would otherwise be
  // judged by its beginning alone.
  char more = 0;
  if (::pread(descriptor, &more, 1, static_cast<off_t>(size)) > 0) {
    *error = "it grew while it was read";
    return false;
  }
  return true;
}

EngineJudge::EngineJudge(const CommandContext& context, EngineSession& session,
                         WatchOutput& output, WrittenFileAction action,
                         uint64_t largest_program)
    : context_(context),
      session_(session),
      output_(output),
      action_(std::move(action)),
      largest_program_(largest_program) {}

Verdict EngineJudge::JudgeProgram(const WatchEvent& event) {
  Verdict verdict;
  // The size is the one stamped on the event, so a file over the limit costs no read; one of
  // exactly `largest_program_` bytes is still judged.
  if (event.stamp.size > largest_program_) {
    verdict.kind = Verdict::Kind::kNotJudged;
    verdict.why = "larger than " + std::to_string(largest_program_) + " bytes";
    return verdict;
  }
  std::string bytes;
  if (!ReadThroughDescriptor(event.file->Descriptor(), event.stamp.size, &bytes,
                             &verdict.why)) {
    verdict.kind = Verdict::Kind::kFailed;
    return verdict;
  }
  const int32_t result = session_.CheckBytes(bytes);
  if (result == VELLUM_CHECK_FOUND) {
    // Worked out for a detection alone, from the same bytes the engine checked.
    Md5Context md5;
    md5.Update(bytes.data(), bytes.size());
    verdict.digest = md5.FinishHex();
    verdict.kind = Verdict::Kind::kDetected;
  } else if (result == VELLUM_CHECK_NOT_FOUND) {
    verdict.kind = Verdict::Kind::kClean;
  } else {
    verdict.kind = Verdict::Kind::kFailed;
    verdict.why = "the engine could not check it (code " + std::to_string(result) + ")";
  }
  return verdict;
}

void EngineJudge::ScanWritten(const WatchEvent& event) {
  // What an earlier file left in the session would otherwise be saved and acted on with this one's
  // detections.
  session_.ClearDetections();
  const int32_t result = session_.CheckFile(event.path);
  if (result != VELLUM_CHECK_FOUND) return;
  std::string error;
  const std::unique_ptr<FolderLock> lock =
      FolderLock::Acquire(context_.data_folder, {}, &error);
  if (lock == nullptr)
    output_.Notice(error + ": the detection is saved without the lock");
  DetectionStore store(context_.data_folder);
  std::vector<StoredDetection> detections;
  if (!store.SaveScan(session_, &detections, &error)) {
    output_.Notice(error);
    // Without a saved record the detections come straight from the session, so that the action and
    // the output below still happen.
    for (Detection& detection : session_.Detections()) {
      StoredDetection stored;
      stored.detection = std::move(detection);
      detections.push_back(std::move(stored));
    }
  }
  ScanActions actions;
  if (action_.action != Action::kReport) {
    actions = ApplyScanAction(context_.data_folder, session_, store, detections,
                              action_.action, action_.quarantine_folder);
    for (const std::string& failure : actions.failures) context_.Fail(failure);
  }
  for (size_t i = 0; i < detections.size(); ++i) {
    // With kReport `actions` stays empty: the size checks make both flags false, and `taken` is
    // not indexed.
    const bool acted = i < actions.acted.size() && actions.acted[i];
    const bool left = i < actions.left.size() && actions.left[i];
    output_.Written(detections[i], acted || left ? &actions.taken[i] : nullptr, "");
  }
  for (const std::string& note : actions.notes) output_.Notice(note);
}

namespace {

// Ties the folder's lock to the life of the hold, so the watcher can let it go without knowing
// what it is.
class FolderHold : public DefinitionsHold {
 public:
  explicit FolderHold(std::unique_ptr<FolderLock> lock) : lock_(std::move(lock)) {}

 private:
  std::unique_ptr<FolderLock> lock_;
};

}  // namespace

std::unique_ptr<DefinitionsHold> EngineJudge::HoldDefinitions(std::string* error) {
  std::unique_ptr<FolderLock> lock = FolderLock::Acquire(
      context_.data_folder,
      [this] {
        output_.Notice("the reload waits for another vellum command to finish with " +
                       context_.data_folder);
      },
      error);
  if (lock == nullptr) return nullptr;
  return std::make_unique<FolderHold>(std::move(lock));
}

bool EngineJudge::Reload(std::string* error) { return session_.ReloadDefinitions(error); }

std::string EngineJudge::Version() { return session_.DefinitionsVersion(); }

}  // namespace vellum::cli
