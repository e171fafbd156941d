#include "scan/file_check.h"

#include <memory>
#include <mutex>

#include "cipher/file_digest.h"
#include "cipher/md5.h"
#include "engine/engine_trust.h"
#include "engine/scan_engine.h"
#include "records/item_record.h"
#include "records/object_kinds.h"
#include "scan/automatic_action.h"
#include "scan/cached_digest.h"
#include "scan/file_paths.h"
#include "scan/rule_test.h"

namespace vellum {

namespace {

// The discovery codes of the two tests (and the object kinds they record).
constexpr int32_t kFoundByDigest = kObjectFileByDigest;
constexpr int32_t kFoundByRule = kObjectFileByRule;
constexpr int32_t kProcessModule = kObjectProcessModule;
// An empty text that is present (not absent).
constexpr std::string_view kEmptyText("", 0);

// The size of a file that opens for reading, or 0.
uint64_t MeasuredSize(platform::Platform& platform, const std::string& path) {
  std::unique_ptr<platform::ReadableFile> file;
  if (platform.OpenForReading(path, &file) != platform::kOk || !file) return 0;
  uint64_t size = 0;
  if (platform.FileSize(path, &size) != platform::kOk) return 0;
  return size;
}

// The fields both kinds of detection share.
void FillCommon(ItemRecord& detection, ScanEngine& engine,
                const FileCheckRequest& request, int32_t kind,
                const ThreatIdSet& threats, bool digest_made) {
  detection.SetType(0);
  detection.SetObjectKind(request.process_flag ? kProcessModule : kind);
  if (request.process_flag) detection.SetDataText(request.process_id_text);
  detection.SetThreatIds(threats);
  detection.SetDigestState(digest_made ? 1 : -1);
  detection.SetDiscoveryTime(static_cast<int32_t>(engine.Platform().Now()));
}

// The digest text of the file `open` opens (through the cache when there
// is one), or the failure text of an open that failed.
std::string DigestOpened(const DigestOpener& open, DigestCache* cache,
                         std::atomic<uint64_t>* bytes_read) {
  std::unique_ptr<platform::ReadableFile> file;
  const std::string failure = OpenForDigest(open, &file);
  return failure.empty() ? DigestThroughCache(*file, cache, bytes_read) : failure;
}

}  // namespace

bool ChecksRefused(const ScanEngine& engine) {
  // The state first: a load sets its flag before state 2 and clears it
  // before state 3, so state 2 with the flag clear is a scan.
  const int32_t state = engine.State();
  if (state != kStateReady && state != kStateBusy) return true;
  return engine.LoadRunning();
}

HeldTables::HeldTables(const ScanEngine& engine)
    : engine_(engine), tables_(engine.Tables().ShareMain(&generation_)) {}

bool HeldTables::Replaced() const {
  return engine_.Tables().MainGeneration() != generation_;
}

std::string ComputeFileDigest(platform::Platform& platform, const std::string& path,
                              DigestCache* cache, std::atomic<uint64_t>* bytes_read) {
  return DigestOpened(
      [&](std::unique_ptr<platform::ReadableFile>* file) {
        return platform.OpenForReading(path, file);
      },
      cache, bytes_read);
}

std::string ComputeFolderFileDigest(platform::FolderHandle& folder, const std::string& name,
                                    DigestCache* cache, std::atomic<uint64_t>* bytes_read) {
  return DigestOpened(
      [&](std::unique_ptr<platform::ReadableFile>* file) { return folder.OpenFile(name, file); },
      cache, bytes_read);
}

platform::Error ReadFileDigests(const DigestOpener& open, DigestKinds kinds, Digests* digests,
                                DigestCache* cache, std::atomic<uint64_t>* bytes_read) {
  *digests = Digests();
  std::unique_ptr<platform::ReadableFile> file;
  platform::Error error = platform::kOk;
  try {
    error = open(&file);
  } catch (...) {
    return platform::kReadFault;
  }
  if (error != platform::kOk) return error;
  if (!file) return platform::kReadFault;
  try {
    return DigestsThroughCache(*file, kinds, cache, digests, bytes_read);
  } catch (...) {
    *digests = Digests();
    return platform::kReadFault;
  }
}

JudgeContext JudgeContextOf(const ScanEngine& engine) {
  JudgeContext context;
  context.tables = engine.Tables().Main();
  // The limits are positive: compared as 64-bit sizes, nothing is cut.
  context.minimum_size = static_cast<uint64_t>(engine.MinimumFileSize());
  context.maximum_size = static_cast<uint64_t>(engine.MaximumFileSize());
  context.bytes_read = engine.DigestBytesRead();
  return context;
}

int32_t RecordVerdict(ScanEngine& engine, const FileCheckRequest& request,
                      const std::string& path, const FileVerdict& verdict) {
  if (verdict.result != kCheckFound) return verdict.result;
  ItemRecord detection;
  int32_t code = kFoundByDigest;
  if (verdict.digest_found || !verdict.file_digest_threats.empty()) {
    // The threats of both digest tables, when both know the file.
    ThreatIdSet threats = verdict.file_digest_threats;
    for (int32_t id : verdict.digest_threats) threats.Insert(id);
    if (request.clear_flag == 1) {
      std::lock_guard<std::recursive_mutex> guard(engine.Lock());
      // One detection is not enough to empty the list.
      if (engine.Detections().Count() > 1) engine.Detections().Clear();
    }
    detection.SetName(NameAfterSeparator(path));
    detection.SetLocation(LocationWithSeparator(path));
    detection.SetDataText(kEmptyText);
    detection.SetKeyText(kEmptyText);
    FillCommon(detection, engine, request, kFoundByDigest, threats, true);
  } else {
    if (verdict.rule == nullptr) return kCheckNotFound;
    code = kFoundByRule;
    // The detection names the file as the path gives it, the folder with
    // its separator, as a digest match does: location + name is the file the
    // remediation acts on. (Upper-cased and without the separator it would
    // name another file, or none on a case-sensitive system.) The data text
    // keeps the upper-case name the rule matched.
    detection.SetName(NameAfterSeparator(path));
    detection.SetLocation(LocationWithSeparator(path));
    detection.SetDataText(UpperAscii(NameAfterSeparator(path)));
    if (verdict.digest_made) detection.SetKeyText(verdict.digest);
    // A record's sizes are 32-bit, as the host reads them.
    detection.AddSize(static_cast<uint32_t>(verdict.size));
    FillCommon(detection, engine, request, kFoundByRule, verdict.rule->ThreatIds(),
               verdict.digest_made);
  }

  if (EngineTrusts(engine, detection)) return kCheckNotFound;
  ApplyAutomaticAction(engine, detection);
  engine.RaiseDiscovery(code, path);
  return kCheckFound;
}

namespace {

// A file named by a check's request: the size it gives (measured when 0
// and not known), the digest from `digests` or read by path (through the
// digest cache when there is one).
class RequestedFile final : public FileAccess {
 public:
  RequestedFile(platform::Platform& platform, const FileCheckRequest& request,
                const std::string& path, const DigestSource* digests,
                const DigestsSource* file_digests, DigestCache* cache,
                std::atomic<uint64_t>* bytes_read)
      : platform_(platform),
        request_(request),
        path_(path),
        digests_(digests),
        file_digests_(file_digests),
        cache_(cache),
        bytes_read_(bytes_read) {}
  bool Size(uint64_t* size) override {
    *size = request_.size != 0 || request_.size_known ? request_.size
                                                      : MeasuredSize(platform_, path_);
    return true;
  }
  std::string Digest() override {
    return digests_ != nullptr && *digests_ ? (*digests_)(path_)
                                            : ComputeFileDigest(platform_, path_, cache_,
                                                                bytes_read_);
  }
  platform::Error ReadDigests(DigestKinds kinds, Digests* digests) override {
    if (file_digests_ != nullptr && *file_digests_) return (*file_digests_)(kinds, digests);
    return ReadFileDigests(
        [this](std::unique_ptr<platform::ReadableFile>* file) {
          return platform_.OpenForReading(path_, file);
        },
        kinds, digests, cache_, bytes_read_);
  }

 private:
  platform::Platform& platform_;
  const FileCheckRequest& request_;
  const std::string& path_;
  const DigestSource* digests_;
  const DigestsSource* file_digests_;
  DigestCache* cache_;
  std::atomic<uint64_t>* bytes_read_;
};

}  // namespace

int32_t CheckFile(ScanEngine& engine, const FileCheckRequest& request,
                  const DigestSource* digests, const DigestsSource* file_digests) {
  // Held until the verdict, which points into them, is recorded.
  const HeldTables tables(engine);
  if (ChecksRefused(engine) || tables.Replaced()) return kCheckNotReady;
  if (request.path == nullptr) return kCheckNullPath;
  const std::string path(request.path);
  engine.RaiseScanning(path);
  RequestedFile file(engine.Platform(), request, path, digests, file_digests,
                     engine.DigestCacheInUse(),
                     engine.DigestBytesRead());
  JudgeContext context = JudgeContextOf(engine);
  context.tables = tables.get();
  return RecordVerdict(engine, request, path, JudgeFile(context, path, file));
}

}  // namespace vellum
