// CheckFile: the one judge of files. It tells whether one file is a known
// threat, by its MD5 digest (for files whose size and extension qualify) and
// then by the inclusion rules; builds the detection, drops it when trusted,
// applies the automatic action and raises the events.
//
// It runs on its caller's thread (a host's FileCheck, a scan worker) and
// makes only const lookups in the definition tables and the trust list, so
// checks on several threads share no walk position. Appends to the detection
// list are made under the engine lock.
#ifndef VELLUM_SCAN_FILE_CHECK_H_
#define VELLUM_SCAN_FILE_CHECK_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "cipher/file_digest.h"
#include "platform/platform.h"
#include "scan/file_verdict.h"

namespace vellum {

class DigestCache;
class ScanEngine;

// CheckFile's results (vellum.h: VELLUM_CHECK_*).
inline constexpr int32_t kCheckFound = 0;
inline constexpr int32_t kCheckNotFound = 1;  // no match, or a trusted one
inline constexpr int32_t kCheckNoDigest = 2;  // qualified, digest not made
inline constexpr int32_t kCheckNullPath = 3;
inline constexpr int32_t kCheckNotReady = 4;

struct FileCheckRequest {
  // 1: before a digest match is recorded, the detection list is emptied
  // when it holds two detections or more.
  int32_t clear_flag = 0;
  const char* path = nullptr;  // full path of the file
  // The whole size in bytes; 0: not known, measured by the check. FileCheck
  // gives its 32-bit argument as an unsigned number, so a negative one is
  // above every digest window, as it always was.
  uint64_t size = 0;
  // The size is the one given even when 0: the path is not opened to
  // measure it (a process module whose path now names another file).
  bool size_known = false;
  bool process_flag = false;   // the file is a module of a running process
  std::string_view process_id_text;  // the process id, with process_flag
};

// Gives the digest text of a file (or a failure text, see file_digest.h).
// The memory scan passes one that reads the module it has open, and a
// DigestsSource beside it that gives the module's file digests.
using DigestSource = std::function<std::string(const std::string& path)>;
// Gives the digests of `kinds` of a file in one read (as ReadFileDigests).
using DigestsSource = std::function<platform::Error(DigestKinds kinds, Digests* digests)>;

// The check, in this order:
//  1. kCheckNotReady when the state is neither 3 nor 2, or when a
//     definitions load (rather than a scan) holds state 2; kCheckNullPath for
//     a null path.
//  2. The scanning event with the path.
//  3. When a test could apply (the extension key is listed, or a rule
//     names the file), a size of 0 is measured: the file opened for reading
//     gives its whole size; one that does not open keeps 0. A file no test
//     could match is not opened.
//  4. Digest test when MinimumFileSize <= size <= MaximumFileSize and the
//     ExtensionKey is listed: the digest (`digests`, or computed here with
//     ComputeFileDigest, through the engine's digest cache when it is on);
//     kCheckNoDigest when none could be made (nothing
//     more happens); a known digest is a match (code 0), and with clear
//     flag 1 the list is emptied first when it holds two or more.
//     File digests, for a file of any name in the same window: when a
//     FileMD5, FileSHA1 or FileSHA256 record takes its size (any size, or
//     that size), the digests of those kinds are made in the same read as
//     the MD5 test's (file_verdict.h tells when the cache serves), from
//     `file_digests` when given, else read by path; a digest a record holds is a
//     match as a known MD5 digest is, with the ids of every record matched
//     (and those of the MD5 table when both match). A file only these
//     records could match whose read fails goes on to the rule test.
//  5. Otherwise, or when the digest is not known, the rule test
//     (rule_test.h) with the measured size (of 2^32 bytes or more it
//     matches no size of a rule); no match: kCheckNotFound.
//  6. A trusted detection: kCheckNotFound, nothing recorded, no discovery.
//  7. The automatic action (automatic_action.h).
//  8. The discovery event with the code and the path; kCheckFound.
// The detection (type 0) holds:
//   digest match: name = the text after the last separator and location =
//     the text up to and including it, both as given; object kind 0; data
//     text and key text empty; no sizes; the digest's threats.
//   rule match: name and location as for a digest match (so that location
//     + name is the file, for the remediation); object kind 1; data text =
//     the upper-case file name; key text = the digest text when step 4 made one,
//     absent otherwise; sizes = {the low 32 bits of the size checked}; the
//     rule's threats.
//   both: with the process flag, object kind 2 and data text the process-id
//     text; discovery time now; digest state 1 when a digest was made, -1
//     otherwise.
int32_t CheckFile(ScanEngine& engine, const FileCheckRequest& request,
                  const DigestSource* digests = nullptr,
                  const DigestsSource* file_digests = nullptr);

// Steps 3 to 5 are JudgeFile (file_verdict.h) with the engine's tables and
// limits; steps 6 to 8 record a verdict for the file at `path` and give
// CheckFile's result (the verdict's own when it is not a match). The
// directory scan judges ahead and records in walk order.
JudgeContext JudgeContextOf(const ScanEngine& engine);
int32_t RecordVerdict(ScanEngine& engine, const FileCheckRequest& request,
                      const std::string& path, const FileVerdict& verdict);

// True when a check must refuse (step 1 above, apart from the path).
bool ChecksRefused(const ScanEngine& engine);

// The main tables a check on a host thread reads, held for as long as the
// check keeps them: an UnloadDat or LoadDat on another thread never frees
// them under it. A check takes them first, then asks the state, then
// Replaced(): tables that an unload or a load replaced in between are not
// the ones the state speaks of, and the check refuses (4) as during a load.
// Checks never wait for one another here.
class HeldTables {
 public:
  explicit HeldTables(const ScanEngine& engine);
  const DefinitionTables* get() const { return tables_.get(); }
  bool Replaced() const;

 private:
  const ScanEngine& engine_;
  uint64_t generation_ = 0;
  std::shared_ptr<const DefinitionTables> tables_;
};

// The digests of `kinds` of the file `open` opens, read once from its
// start (file_digest.h's DigestsOfOpenFile), through `cache` when given
// (cached_digest.h: a file whose entry holds them is not read): kOk, or the
// open's or the read's error (kReadFault for an open that throws). The
// bytes hashed are added to `*bytes_read` when given.
platform::Error ReadFileDigests(const DigestOpener& open, DigestKinds kinds, Digests* digests,
                                DigestCache* cache = nullptr,
                                std::atomic<uint64_t>* bytes_read = nullptr);

// The digest text of a file read as a stream, or a failure text
// (DigestFileByStream): a file that cannot be opened has no digest. With a
// digest cache, through it (cached_digest.h); the bytes read are added to
// `*bytes_read` when given.
std::string ComputeFileDigest(platform::Platform& platform, const std::string& path,
                              DigestCache* cache = nullptr,
                              std::atomic<uint64_t>* bytes_read = nullptr);
// The same for the file `name` of an open folder, opened through it.
std::string ComputeFolderFileDigest(platform::FolderHandle& folder, const std::string& name,
                                    DigestCache* cache = nullptr,
                                    std::atomic<uint64_t>* bytes_read = nullptr);

}  // namespace vellum

#endif  // VELLUM_SCAN_FILE_CHECK_H_
