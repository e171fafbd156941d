/*
 * Builds and checks a folder that holds a signed index and the files it lists with their lengths
 * and SHA-256 digests. Publishing checks the request, the new definitions file and the current
 * release before it writes anything, then puts the new files in place, and the signature and index
 * after them. Old files are deleted only once the new index stands, so a failure before that
 * leaves the old index with the files it names. The index under construction lives in the result,
 * and what was read of the old one in CurrentIndex. Verifying starts from the index and follows
 * its entries.
 */
#include "tools/defs/release_repository.h"

#include <algorithm>
#include <memory>
#include <set>

#include "definitions/definitions_loader.h"
#include "tools/defs/definitions_diff.h"
#include "tools/defs/table_file.h"
#include "tools/defs/tool_files.h"
#include "tools/release/minisign_signature.h"

namespace vellum::defs {

namespace {

using release::IndexFile;
using release::KeyIdText;
using release::ReleaseIndex;

std::string InRepository(const std::string& repository, std::string_view name) {
  return DataFilePath(repository, name);
}

// Writes `bytes` as `name` of the repository through "name.tmp" and a rename.
bool PutFile(platform::Platform& platform, const std::string& repository,
             const std::string& name, std::string_view bytes) {
  const std::string path = InRepository(repository, name);
  const std::string temporary = path + ".tmp";
  // The bytes reach the final name only through the move, so a write that breaks off does not
  // leave half a file there. Whichever of the two steps fails, the temporary is removed.
  if (!WriteWholeFile(platform, temporary, bytes) ||
      platform.MoveFile(temporary, path, platform::MoveMode::kReplace) != platform::kOk) {
    platform.DeleteFile(temporary);
    return false;
  }
  return true;
}

// Length and digest are both taken from `bytes`, so these must be exactly the bytes stored under
// `name`. A key change is marked by the caller afterwards.
IndexFile Entry(bool delta, std::string from, std::string to, std::string name,
                std::string_view bytes) {
  IndexFile file;
  file.delta = delta;
  file.from = std::move(from);
  file.to = std::move(to);
  file.name = std::move(name);
  file.length = bytes.size();
  file.sha256 = release::Sha256Of(bytes);
  return file;
}

// The current index of the repository, its text and signature, when the
// publisher's key may follow it: signed by that key (and checked), or
// announcing it as the new key (`*changed`). False with `error` when it
// cannot.
struct CurrentIndex {
  // When this is false the other members keep their defaults, so the index reads as one without
  // files or revoked keys. The two texts are kept exactly as read: a signature covers the bytes of
  // the index, and an index formatted anew might not match it.
  bool exists = false;
  bool changed = false;  // signed by the key before the publisher's
  ReleaseIndex index;
  std::string text;
  std::string signature_text;
};

bool ReadCurrentIndex(platform::Platform& platform, const std::string& repository,
                      const release::PublicKey& key, CurrentIndex* current,
                      std::string* error) {
  const std::string index_path = InRepository(repository, release::kIndexName);
  std::string& text = current->text;
  std::string& signature_text = current->signature_text;
  ReleaseIndex* index = &current->index;
  bool* exists = &current->exists;
  uint64_t size = 0;
  // Only a missing index means a new repository. Any other failure goes on to the read below and
  // is reported there, so an index that cannot be reached is not mistaken for none and replaced.
  // The size itself is not used.
  if (platform.FileSize(index_path, &size) == platform::kFileNotFound) {
    *exists = false;
    return true;
  }
  *exists = true;
  if (!ReadWholeFile(platform, index_path, &text) ||
      !ReadWholeFile(platform, InRepository(repository, release::kIndexSignatureName),
                     &signature_text)) {
    *error = "cannot read " + index_path + " and its signature";
    return false;
  }
  release::Signature signature;
  if (!release::ReadSignature(signature_text, &signature, error) ||
      !release::ParseReleaseIndex(text, index, error)) {
    *error = index_path + ": " + *error;
    return false;
  }
  // Comes before the question of who signed, so a revoked key is refused both as the signer of the
  // current index and as the key it announces.
  if (std::find(index->revoked.begin(), index->revoked.end(), key.id) !=
      index->revoked.end()) {
    *error = "key " + KeyIdText(key.id) + " is revoked by " + index_path;
    return false;
  }
  // The key id picks the rule. If key A signed the index and it announces key B, then A may
  // publish the next release, and so may B, but a third key C is refused with the message below.
  if (signature.key_id == key.id) {
    if (!release::VerifySignature(key, signature, text, error)) {
      *error = index_path + ": " + *error;
      return false;
    }
  } else if (!index->new_key || index->new_key->id != key.id) {
    *error = index_path + " is signed by key " + KeyIdText(signature.key_id) +
             ", and announces no change to key " + KeyIdText(key.id) +
             ": publish with that key, with --new-key naming this one";
    return false;
  } else {
    // Tells PublishRelease to keep this index and its signature as a key change.
    current->changed = true;
  }
  return true;
}

}  // namespace

// Version "1.0.0042" gives "Vod-1.0.0042.DAT". As a release must have a newer version than the
// current one, its full file gets a name of its own and does not overwrite the current file.
std::string FullFileName(std::string_view version) {
  return "Vod-" + std::string(version) + ".DAT";
}

// From "1.0.0041" to "1.0.0042" this gives "Vod-1.0.0041-to-1.0.0042.delta".
std::string DeltaFileName(std::string_view from, std::string_view to) {
  return "Vod-" + std::string(from) + "-to-" + std::string(to) + ".delta";
}

PublishResult PublishRelease(platform::Platform& platform, const PublishRequest& request,
                             std::string_view definitions_key) {
  PublishResult result;
  const std::string& repository = request.repository;
  const release::PublicKey key = release::PublicOf(request.key);
  // Both ends are allowed. A request of 0 days, which would expire at the moment of publishing,
  // stops here.
  if (request.expiry_days < 1 || request.expiry_days > 3660) {
    result.error = "--expires takes 1 to 3660 days";
    return result;
  }
  if (request.new_key && request.new_key->id == key.id) {
    result.error = "--new-key names the signing key itself";
    return result;
  }
  const bool revokes_signer = std::find(request.revoke.begin(), request.revoke.end(),
                                        key.id) != request.revoke.end();
  // ReadCurrentIndex refuses a key that the current index revokes, so without a successor nobody
  // could publish the release after this one. With --new-key the signing key may sign its own
  // revocation as its last act.
  if (revokes_signer && !request.new_key) {
    result.error =
        "--revoke names the signing key; announce its successor with --new-key";
    return result;
  }

  auto loaded = std::make_unique<LoadedDefinitions>();
  switch (LoadDefinitionsFile(platform, request.file, definitions_key, loaded.get())) {
    case LoadStatus::kCannotOpen:
      result.error = "cannot open " + request.file;
      return result;
    case LoadStatus::kDamaged:
      result.error = request.file + " is not a whole definitions file";
      return result;
    case LoadStatus::kLoaded:
      break;
  }
  if (loaded->delta) {
    result.error = request.file + " is a delta file; a release is a full file";
    return result;
  }
  // Copied out before the loaded definitions are released; from here on only the version is needed
  // of them.
  const std::string version = loaded->header.version;
  loaded.reset();
  // The version becomes part of file names, so it is checked before a path is made from it.
  if (!release::IsVersion(version) || !release::IsRepositoryName(FullFileName(version))) {
    result.error = request.file + ": its version \"" + version +
                   "\" is no text of plain characters ending in four digits";
    return result;
  }

  CurrentIndex read;
  if (!ReadCurrentIndex(platform, repository, key, &read, &result.error)) return result;
  const bool exists = read.exists;
  const ReleaseIndex& current = read.index;
  // The same version is refused too: changed contents need a newer version number.
  if (exists && !release::IsNewerVersion(version, current.version)) {
    result.error = repository + " holds release " + current.version + "; " +
                   request.file + "'s version " + version + " is not newer";
    return result;
  }
  // The files of the current release, checked before anything is built on
  // them.
  std::vector<std::string> old_names;
  if (exists) {
    // The new index carries over some of these entries and the delta is built from the full file
    // among them, so a damaged file stops the release here instead of being signed again.
    for (const IndexFile& file : current.files) {
      std::string bytes;
      std::string problem;
      if (!ReadWholeFile(platform, InRepository(repository, file.name), &bytes)) {
        result.error = "cannot read " + InRepository(repository, file.name);
        return result;
      }
      if (!release::CheckFile(file, bytes, &problem)) {
        result.error = repository + ": " + problem;
        return result;
      }
      // Gathered for the cleanup at the end, which deletes the files that the new index no longer
      // names.
      old_names.push_back(file.name);
    }
  }

  std::string full_bytes;
  // The release is the file as it stands, so its raw bytes are read, not the parsed form from
  // above.
  if (!ReadWholeFile(platform, request.file, &full_bytes)) {
    result.error = "cannot read " + request.file;
    return result;
  }
  ReleaseIndex& index = result.index;
  index.version = version;
  index.published = platform.Now();
  // 30 days add 30 * 86400 = 2592000 seconds to the time of publishing.
  index.expires = index.published + int64_t{request.expiry_days} * 86400;
  index.signed_by = key.id;
  index.new_key = request.new_key;
  // Revocations add up from release to release: those of the current index stay, and an id
  // requested again is not listed twice.
  index.revoked = current.revoked;
  for (const release::KeyId& id : request.revoke) {
    if (std::find(index.revoked.begin(), index.revoked.end(), id) == index.revoked.end())
      index.revoked.push_back(id);
  }
  const std::string full_name = FullFileName(version);
  if (!PutFile(platform, repository, full_name, full_bytes)) {
    result.error = "cannot write " + InRepository(repository, full_name);
    return result;
  }
  // The full file is the first entry, which the limit on deltas below counts as one.
  index.files.push_back(Entry(false, "", version, full_name, full_bytes));

  // Trouble with the delta gives a warning and not an error, since the release is complete with
  // its full file. Without a new delta the older ones are left out as well, because their chain
  // would stop short of this version.
  if (exists) {
    const std::string from = current.version;
    const std::string delta_name = DeltaFileName(from, version);
    const std::string delta_path = InRepository(repository, delta_name);
    const std::string temporary = delta_path + ".tmp";
    // After "1.0.0041" a delta is made for "1.0.0042" but not for "1.0.0044", which is published
    // as a full file only.
    if (VersionStep(from, 1) != version) {
      result.warnings.push_back(
          "no delta from " + from + ": the engine applies a delta to " +
          "the version before it only, and " + version + " is not the one after " + from);
    } else {
      // Compares the two full files inside the repository, so the new one must already have been
      // put there. The delta goes to a temporary name first and is moved only when the comparison
      // gave no warning.
      const DiffResult diff = DiffDefinitions(
          platform, InRepository(repository, current.Full()->name),
          InRepository(repository, full_name), definitions_key, temporary);
      std::string delta_bytes;
      if (!diff.written) {
        result.warnings.push_back("no delta from " + from + ": " + diff.error);
      } else if (!diff.warnings.empty()) {
        // A delta that was written with a warning is dropped too, and the first warning tells why.
        result.warnings.push_back("no delta from " + from + ": " + diff.warnings.front());
      } else if (!ReadWholeFile(platform, temporary, &delta_bytes) ||
                 platform.MoveFile(temporary, delta_path, platform::MoveMode::kReplace) !=
                     platform::kOk) {
        result.warnings.push_back("no delta from " + from + ": cannot write " +
                                  delta_path);
      } else {
        index.files.push_back(Entry(true, from, version, delta_name, delta_bytes));
        // The deltas that led to the current release continue the chain.
        for (const IndexFile& file : current.files) {
          // The full file and the new delta already make two entries, so room is left for
          // kKeptDeltas - 1 older ones. With a limit of 5, for example, copying stops at 6
          // entries: the full file, the new delta and four older deltas.
          if (file.delta && index.files.size() < 1 + kKeptDeltas)
            index.files.push_back(file);
        }
      }
      // Clears away a delta that was dropped; after a successful move there is nothing left under
      // this name.
      platform.DeleteFile(temporary);
    }
  }
  // The key changes stay, so that a machine that missed one can follow it;
  // the index that announced this key becomes one on its first use.
  if (read.changed) {
    const std::string name = release::KeyChangeName(key.id);
    // The signature goes first here as well, so the copied index does not appear without it. Both
    // are written unchanged, as the earlier key signed exactly these bytes.
    if (!PutFile(platform, repository, name + ".minisig", read.signature_text) ||
        !PutFile(platform, repository, name, read.text)) {
      result.error = "cannot write " + InRepository(repository, name);
      return result;
    }
    // Only the copied index gets an entry; the ".minisig" beside it has none.
    IndexFile change = Entry(false, "", "", name, read.text);
    change.key_change = true;
    change.announced = key.id;
    index.files.push_back(change);
  }
  for (const IndexFile& file : current.files) {
    // An older change to the same key has the same file name as the one just added, so it is left
    // out to keep the name from being listed twice.
    if (file.key_change && !(read.changed && file.announced == key.id))
      index.files.push_back(file);
  }

  // The index must be complete by now: the signature covers this very text, and the same string is
  // written below. A change to `index` after this point would not reach the file.
  const std::string index_text = release::FormatReleaseIndex(index);
  const std::string signature =
      release::SignMessage(request.key, index_text,
                           "vellum release " + version + " published " +
                               release::UtcTimeText(index.published));
  // The signature first: a copy made between the two renames holds an index
  // its signature does not match, refused and fetched again, never an index
  // that names a file the folder lacks. When the index cannot be put in
  // place, the old signature goes back beside the old index.
  if (!PutFile(platform, repository, release::kIndexSignatureName, signature)) {
    result.error =
        "cannot write " + InRepository(repository, release::kIndexSignatureName);
    return result;
  }
  if (!PutFile(platform, repository, release::kIndexName, index_text)) {
    // The result of putting things back is not looked at; the error reported is the failed write
    // of the index. A new repository has no earlier signature, so there the new one is deleted.
    if (read.exists) {
      PutFile(platform, repository, release::kIndexSignatureName, read.signature_text);
    } else {
      platform.DeleteFile(InRepository(repository, release::kIndexSignatureName));
    }
    result.error = "cannot write " + InRepository(repository, release::kIndexName);
    return result;
  }
  std::set<std::string> kept;
  for (const IndexFile& file : index.files) kept.insert(file.name);
  // A name in both indexes, such as a kept delta or a key change, stays. A file that cannot be
  // deleted does not fail the release, as the new index no longer refers to it.
  for (const std::string& name : old_names) {
    if (kept.count(name) == 0) platform.DeleteFile(InRepository(repository, name));
  }
  platform.SyncFolder(repository);
  result.published = true;
  return result;
}

// Stops at the first problem and leaves `verified` false; it is set only after the index and each
// file it lists have passed.
VerifyResult VerifyRepository(platform::Platform& platform, const std::string& repository,
                              const release::Trust& trust) {
  VerifyResult result;
  // Each file is read only when its size is within what it may be, so a
  // damaged or hostile folder cannot make the check read without end.
  const auto read_bounded = [&](const std::string& path, uint64_t most,
                                std::string* bytes) {
    uint64_t size = 0;
    if (platform.FileSize(path, &size) != platform::kOk) {
      result.error = "cannot read " + path;
      return false;
    }
    // A file of exactly `most` bytes is still read.
    if (size > most) {
      result.error = path + " has " + std::to_string(size) + " bytes, more than " +
                     std::to_string(most);
      return false;
    }
    if (!ReadWholeFile(platform, path, bytes)) {
      result.error = "cannot read " + path;
      return false;
    }
    return true;
  };
  const std::string index_path = InRepository(repository, release::kIndexName);
  const std::string signature_path =
      InRepository(repository, release::kIndexSignatureName);
  std::string text;
  std::string signature;
  if (!read_bounded(index_path, release::kMaxIndexBytes, &text) ||
      !read_bounded(signature_path, release::kMaxSignatureBytes, &signature)) {
    return result;
  }
  // Must pass before the files are looked at, because their names, lengths and digests come from
  // this index. The present time goes in as well, so that the expiry can be judged.
  if (!release::CheckIndex(trust, text, signature, platform.Now(), &result.checked,
                           &result.error)) {
    result.error = index_path + ": " + result.error;
    return result;
  }
  for (const IndexFile& file : result.checked.index.files) {
    const std::string path = InRepository(repository, file.name);
    std::string bytes;
    uint64_t size = 0;
    // A wrong length is reported without reading the file. When the size cannot be had, the read
    // below fails or succeeds in its place, and CheckFile still compares the bytes with the entry.
    if (platform.FileSize(path, &size) == platform::kOk && size != file.length) {
      result.error = repository + ": " + file.name + " has " + std::to_string(size) +
                     " bytes, the index says " + std::to_string(file.length);
      return result;
    }
    if (!ReadWholeFile(platform, path, &bytes)) {
      result.error = "cannot read " + path + ", which the index names";
      return result;
    }
    if (!release::CheckFile(file, bytes, &result.error)) {
      result.error = repository + ": " + result.error;
      return result;
    }
  }
  result.verified = true;
  return result;
}

}  // namespace vellum::defs
