#include "scan/batch_judge.h"

#include <thread>
#include <utility>

#include "scan/cached_digest.h"
#include "scan/file_check.h"
#include "scan/file_paths.h"

namespace vellum {

namespace {

constexpr uint8_t kJudging = 0;
constexpr uint8_t kJudged = 1;
constexpr uint8_t kFailed = 2;
// Loads of a file's stage before a waiting thread yields.
constexpr int kSpinLoads = 2000;

// A file of a walked folder, reached through the folder. With a digest
// cache, the file's stamp is taken by name once (where the platform can):
// it gives the size as well, and a stamp the cache knows gives the digest,
// so an unchanged file costs one status call and is never opened. Without a
// cache, a file that `opens_first` (every file in the digest window is read)
// is opened to be measured: its handle tells the size and is then read, so
// the file costs no status call by name.
class WalkedFile final : public FileAccess {
 public:
  WalkedFile(platform::FolderHandle& folder, const platform::FolderEntry& entry,
             DigestCache* cache, std::atomic<uint64_t>* bytes_read, bool opens_first)
      : folder_(folder),
        entry_(entry),
        cache_(cache),
        bytes_read_(bytes_read),
        opens_first_(opens_first && cache == nullptr) {}
  bool Size(uint64_t* size) override {
    if (entry_.size_known) {
      *size = entry_.size;
      return true;
    }
    if (StampByName()) {
      *size = stamp_.size;
      return true;
    }
    // A file that does not open, or whose handle cannot tell, is measured
    // by name as any other.
    if (opens_first_ && folder_.OpenFile(entry_.name, &opened_) == platform::kOk && opened_) {
      if (opened_->Size(size) == platform::kOk) return true;
      opened_.reset();
    }
    // A file that vanished since the listing is dropped, as a listing that
    // asks each entry's status drops it.
    return folder_.FileSize(entry_.name, size) == platform::kOk;
  }
  std::string Digest() override {
    if (StampByName()) {
      if (std::optional<std::string> known = KnownDigest(*cache_, stamp_)) return *known;
    }
    if (opened_) {
      const std::unique_ptr<platform::ReadableFile> file = std::move(opened_);
      return DigestThroughCache(*file, cache_, bytes_read_);
    }
    return DigestWalkedFile(folder_, entry_.name, cache_, bytes_read_);
  }
  platform::Error ReadDigests(DigestKinds kinds, Digests* digests) override {
    if (StampByName()) {
      if (std::optional<Digests> known = KnownDigests(*cache_, stamp_, kinds)) {
        *digests = *known;
        return platform::kOk;
      }
    }
    return ReadFileDigests(
        [this](std::unique_ptr<platform::ReadableFile>* file) {
          if (opened_) {
            *file = std::move(opened_);
            return platform::kOk;
          }
          return folder_.OpenFile(entry_.name, file);
        },
        kinds, digests, cache_, bytes_read_);
  }

 private:
  // True when the cache is on and the folder told the file's stamp.
  bool StampByName() {
    if (cache_ == nullptr) return false;
    if (!stamp_asked_) {
      stamp_asked_ = true;
      stamp_taken_ = folder_.StampOf(entry_.name, &stamp_) == platform::kOk;
    }
    return stamp_taken_;
  }

  platform::FolderHandle& folder_;
  const platform::FolderEntry& entry_;
  DigestCache* const cache_;
  std::atomic<uint64_t>* const bytes_read_;
  const bool opens_first_;
  bool stamp_asked_ = false;
  bool stamp_taken_ = false;
  platform::FileStamp stamp_;
  std::unique_ptr<platform::ReadableFile> opened_;  // opened to be measured
};

}  // namespace

std::string DigestWalkedFile(platform::FolderHandle& folder, const std::string& name,
                             DigestCache* cache, std::atomic<uint64_t>* bytes_read) {
  return ComputeFolderFileDigest(folder, name, cache, bytes_read);
}

JudgedBatch::JudgedBatch(const JudgeContext& context, WalkBatch files)
    : context_(context),
      files_(std::move(files)),
      judged_(std::make_unique<Judged[]>(files_.files.size())),
      opens_first_(context.tables != nullptr && context.tables->FileDigests().AnySize()) {}

void JudgedBatch::Judge(size_t index) {
  const platform::FolderEntry& entry = files_.files[index];
  Judged& judged = judged_[index];
  std::string path = JoinPath(files_.folder_path, entry.name);
  WalkedFile file(*files_.folder, entry, context_.digest_cache, context_.bytes_read,
                  opens_first_);
  judged.verdict = JudgeFile(context_, path, file);
  // The path stays for the worker only when it records the file; otherwise
  // it goes here, with the thread that made it (a text freed on another
  // thread costs that thread the lock of this one's heap).
  if (judged.verdict.result != kCheckNotFound) judged.path = std::move(path);
  judged.stage.store(kJudged, std::memory_order_release);
}

const std::string& JudgedBatch::Path(size_t index) {
  Judged& judged = judged_[index];
  if (judged.path.empty()) judged.path = JoinPath(files_.folder_path, files_.files[index].name);
  return judged.path;
}

bool JudgedBatch::JudgeNext() {
  const size_t index = next_.fetch_add(1);
  if (index >= Count()) return false;
  try {
    Judge(index);
  } catch (...) {
    judged_[index].stage.store(kFailed, std::memory_order_release);
  }
  return true;
}

void JudgedBatch::JudgeUnclaimed() {
  while (next_.load() < Count() && JudgeNext()) {
  }
}

const FileVerdict& JudgedBatch::Await(size_t index) {
  std::atomic<uint8_t>& stage = judged_[index].stage;
  for (;;) {
    const uint8_t now = stage.load(std::memory_order_acquire);
    if (now == kJudged) return judged_[index].verdict;
    if (now == kFailed) {
      Judge(index);  // again, here: what it throws now is the worker's
      continue;
    }
    // Files are claimed in order: this one is reached by claiming, or
    // another thread is about to finish it (a yield would give the
    // processor away for longer than that takes, on a busy machine).
    if (next_.load() < Count() && JudgeNext()) continue;
    for (int i = 0; i < kSpinLoads; ++i) {
      if (stage.load(std::memory_order_acquire) != kJudging) break;
    }
    if (stage.load(std::memory_order_acquire) == kJudging) std::this_thread::yield();
  }
}

}  // namespace vellum
