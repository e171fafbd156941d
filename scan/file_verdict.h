// The judging half of the file check: whether a file matches by digest or
// by rule, found with const lookups only, before anything is recorded. The
// directory scan's helper threads judge files ahead of its worker; the
// worker then records each verdict in walk order (CheckFile's steps 6 to 8).
//
// A file is reached only as far as a test needs: its size is asked for only
// when its extension is listed, a rule names it, or the definitions hold
// digests of files of any name (FileDigestIndex); it is read only when its
// size and extension take the MD5 digest test, or its size is in the digest
// window and a file digest record takes that size. It is then read once,
// for MD5 (the MD5 test) and each file digest kind whose records take its
// size, and for nothing else. A file nothing can match is neither measured
// nor opened.
//
// Every digest goes through the digest cache when there is one
// (cached_digest.h): a file whose entry holds every digest it needs is not
// read, and one read for a digest its entry lacks leaves that digest in it.
#ifndef VELLUM_SCAN_FILE_VERDICT_H_
#define VELLUM_SCAN_FILE_VERDICT_H_

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "cipher/digest_set.h"
#include "definitions/definition_tables.h"
#include "platform/platform.h"
#include "records/item_record.h"

namespace vellum {

class DigestCache;
class DigestIndex;

// What the judgement reads of the engine: taken once per scan.
struct JudgeContext {
  const DefinitionTables* tables = nullptr;  // null: nothing matches
  // The digest table indexed (digest_index.h); null: the table's lookup.
  const DigestIndex* digest_index = nullptr;
  // The digest cache the files are read through (cached_digest.h); null:
  // none, every file is read.
  DigestCache* digest_cache = nullptr;
  // The bytes the digests read are added here; null: not counted.
  std::atomic<uint64_t>* bytes_read = nullptr;
  uint64_t minimum_size = 0;                 // the digest window, inclusive
  uint64_t maximum_size = 0;
};

// How the judgement reaches one file.
class FileAccess {
 public:
  virtual ~FileAccess() = default;
  // The whole size of the file; false when the file is gone (the walk then
  // drops it, as a listing drops an entry that vanished).
  virtual bool Size(uint64_t* size) = 0;
  // The digest text of the file, or a failure text (file_digest.h).
  virtual std::string Digest() = 0;
  // The digests of `kinds` of the file (at least those), in one read from
  // its start or from the digest cache: kOk, or the error of the open or
  // the read.
  virtual platform::Error ReadDigests(DigestKinds kinds, Digests* digests) = 0;
};

struct FileVerdict {
  // kCheckFound (a match, by digest_threats, file_digest_threats or
  // rule), kCheckNotFound or
  // kCheckNoDigest (file_check.h).
  int32_t result = 1;
  bool vanished = false;   // Size said the file is gone: no check at all
  uint64_t size = 0;       // the size tested (0 when none was needed)
  bool digest_made = false;
  // The digest text, when digest_made and a rule names the file (the
  // record of a rule match keeps it).
  std::string digest;
  bool digest_found = false;     // an MD5 table match: its ids
  ThreatIdSet digest_threats;
  ThreatIdSet file_digest_threats;  // a file digest index match: its ids
  const ItemRecord* rule = nullptr;             // a rule match
};

// Steps 3 to 5 of CheckFile (file_check.h) for the file at `path`.
FileVerdict JudgeFile(const JudgeContext& context, std::string_view path,
                      FileAccess& access);

}  // namespace vellum

#endif  // VELLUM_SCAN_FILE_VERDICT_H_
