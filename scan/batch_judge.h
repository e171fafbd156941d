// The judgement of a directory walk's files, a batch at a time: the part of
// each file's check that a helper thread can make ahead of the worker (the
// digest and rule tests, through the file's open folder), leaving the
// worker the events and the recording, in walk order.
//
// The files of a batch are claimed one at a time, in order, by whichever
// thread comes first: a helper that runs the batch, the worker when it
// reaches a file nobody has claimed, or another helper. So the worker never
// waits for more than the one file it needs, even when a helper that holds
// the rest of the batch is slow.
//
// A file's size is the listing's when it gave one (Windows); otherwise one
// status call, made only when the file's extension is listed or a rule
// names it (file_verdict.h). A listed size of 0 is an empty file: it is not
// opened to be measured again. With a digest cache, that status call is the
// file's stamp by name (FolderHandle::StampOf): it gives the size too, and a
// stamp the cache knows gives the digest, so an unchanged file is neither
// opened nor read. Where no stamp comes by name (Windows), the file is
// opened and its handle asked, as DigestThroughCache does.
//
// Without a digest cache, where the definitions hold file digest records of
// any size (every file in the digest window is read, whatever its name),
// a file to measure is opened first, relative to its folder: its handle
// tells the size and is then read, so no status call by name is made. A
// file outside the window is then opened without being read; one that does
// not open is measured by name.
#ifndef VELLUM_SCAN_BATCH_JUDGE_H_
#define VELLUM_SCAN_BATCH_JUDGE_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "scan/directory_walk.h"
#include "scan/file_verdict.h"

namespace vellum {

// The digest text (or failure text) of the file `name` of a walked folder,
// through the digest cache when there is one: the one place where the
// directory scan reads a file for its digest. The bytes read are added to
// `*bytes_read` when given.
std::string DigestWalkedFile(platform::FolderHandle& folder, const std::string& name,
                             DigestCache* cache, std::atomic<uint64_t>* bytes_read = nullptr);

class JudgedBatch {
 public:
  JudgedBatch(const JudgeContext& context, WalkBatch files);
  JudgedBatch(const JudgedBatch&) = delete;
  JudgedBatch& operator=(const JudgedBatch&) = delete;

  size_t Count() const { return files_.files.size(); }
  const platform::FolderHandle* Folder() const { return files_.folder.get(); }
  // Judges the files nobody has claimed, until none is left; any thread. A
  // file whose judgement throws (out of memory) is left to Await.
  void JudgeUnclaimed();
  // The verdict of file `index`, once judged: judged here when nobody has
  // claimed it (or its judgement threw), waited for while another thread
  // judges it. May throw as JudgeFile does.
  const FileVerdict& Await(size_t index);
  // The path of file `index`; only after Await(index), on the thread that
  // awaited it (the path of a file nothing matched is made again here).
  const std::string& Path(size_t index);

 private:
  // Claims the next file and judges it; false when none is left.
  bool JudgeNext();
  void Judge(size_t index);

  // What the judgement of one file leaves, all files' in one allocation.
  struct Judged {
    std::string path;
    FileVerdict verdict;
    // 0 being judged (or not claimed), 1 judged, 2 failed.
    std::atomic<uint8_t> stage{0};
  };

  const JudgeContext& context_;
  const WalkBatch files_;
  std::unique_ptr<Judged[]> judged_;
  std::atomic<size_t> next_{0};  // the first file nobody has claimed
  // Every file in the digest window is read (records of any size): a file
  // to measure is opened first (WalkedFile).
  const bool opens_first_;
};

}  // namespace vellum

#endif  // VELLUM_SCAN_BATCH_JUDGE_H_
