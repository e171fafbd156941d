#include "scan/batch_judge.h"

#include "scan/file_check.h"
#include "scan/file_paths.h"

namespace vellum {

namespace {

// A file of a walked folder, reached through the folder.
class WalkedFile final : public FileAccess {
 public:
  WalkedFile(platform::FolderHandle& folder, const platform::FolderEntry& entry)
      : folder_(folder), entry_(entry) {}
  bool Size(uint64_t* size) override {
    if (entry_.size_known) {
      *size = entry_.size;
      return true;
    }
    // A file that vanished since the listing is dropped, as a listing that
    // asks each entry's status drops it.
    return folder_.FileSize(entry_.name, size) == platform::kOk;
  }
  std::string Digest() override { return DigestWalkedFile(folder_, entry_.name); }

 private:
  platform::FolderHandle& folder_;
  const platform::FolderEntry& entry_;
};

}  // namespace

std::string DigestWalkedFile(platform::FolderHandle& folder, const std::string& name) {
  return ComputeFolderFileDigest(folder, name);
}

void JudgeBatch(const JudgeContext& context, JudgedBatch* batch) {
  const std::vector<platform::FolderEntry>& files = batch->files.files;
  if (batch->paths.size() >= files.size()) return;
  batch->paths.reserve(files.size());
  batch->verdicts.reserve(files.size());
  while (batch->verdicts.size() < files.size()) {
    const platform::FolderEntry& entry = files[batch->verdicts.size()];
    std::string path = JoinPath(batch->files.folder_path, entry.name);
    WalkedFile file(*batch->files.folder, entry);
    FileVerdict verdict = JudgeFile(context, path, file);
    batch->paths.push_back(std::move(path));
    batch->verdicts.push_back(std::move(verdict));
  }
}

}  // namespace vellum
