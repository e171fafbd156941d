// The judgement of a directory walk's files, a batch at a time: the part of
// each file's check that a helper thread can make ahead of the worker (the
// digest and rule tests, through the file's open folder), leaving the
// worker the events and the recording, in walk order.
//
// A file's size is the listing's when it gave one (Windows); otherwise one
// status call, made only when the file's extension is listed or a rule
// names it (file_verdict.h). A listed size of 0 is an empty file: it is not
// opened to be measured again.
#ifndef VELLUM_SCAN_BATCH_JUDGE_H_
#define VELLUM_SCAN_BATCH_JUDGE_H_

#include <string>
#include <vector>

#include "platform/platform.h"
#include "scan/directory_walk.h"
#include "scan/file_verdict.h"

namespace vellum {

// The digest text (or failure text) of the file `name` of a walked folder:
// the one place where the directory scan reads a file for its digest.
std::string DigestWalkedFile(platform::FolderHandle& folder, const std::string& name);

// A batch of the walk with its paths and verdicts, in listing order.
struct JudgedBatch {
  WalkBatch files;
  std::vector<std::string> paths;     // of the files judged so far
  std::vector<FileVerdict> verdicts;  // the same count
};

// Judges the files of `batch` that are not judged yet. It may throw (out of
// memory); what it judged before stays judged.
void JudgeBatch(const JudgeContext& context, JudgedBatch* batch);

}  // namespace vellum

#endif  // VELLUM_SCAN_BATCH_JUDGE_H_
