/*
 * Turns options, key files and a password into a request, hands it to the repository functions and
 * prints their result. Publishing reads and parses all of these inputs before it touches the
 * repository folder, so a bad option or key leaves the folder as it was. libsodium has to start
 * before the key and signature work, so both commands begin with it. Problems go to `err` and the
 * report to `out`, and the exit code tells a full success from a release that was published with
 * warnings.
 */
#include "tools/defs/release_commands.h"

#include "tools/defs/defs_command.h"
#include "tools/defs/release_repository.h"
#include "tools/defs/tool_files.h"
#include "tools/release/minisign_keys.h"

namespace vellum::defs {

namespace {

// Returns the exit code, so that a caller can print the problem and leave in one statement.
int Fail(std::ostream& err, const std::string& problem) {
  err << "vellum-defs: " << problem << "\n";
  return kExitError;
}

bool ReadPublicKey(platform::Platform& platform, const std::string& path,
                   release::PublicKey* key, std::string* error) {
  std::string text;
  if (!ReadWholeFile(platform, path, &text)) {
    *error = "cannot read " + path;
    return false;
  }
  // The parser's message does not have to name the file; the path is put before it, since one
  // command may read several key files.
  if (!release::ParsePublicKeyFile(text, key, error)) {
    *error = path + ": " + *error;
    return false;
  }
  return true;
}

bool ParseDays(const std::string& text, int* days) {
  // Four digits at most keep the value within 9999, so the int cannot overflow. "30" gives 3, then
  // 3 * 10 + 0 = 30; an empty text, a sign or a space is refused. The range that makes sense for a
  // release is checked in PublishRelease.
  if (text.empty() || text.size() > 4) return false;
  *days = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    *days = *days * 10 + (c - '0');
  }
  return true;
}

// The first line of a password file, without its line break.
bool ReadPassword(platform::Platform& platform, const std::string& path,
                  std::string* password) {
  if (!ReadWholeFile(platform, path, password)) return false;
  // Cutting at either character handles both kinds of line ending. A file without a line break is
  // the password as a whole, and an empty first line gives an empty password, which differs from
  // having none.
  const size_t end = password->find_first_of("\r\n");
  if (end != std::string::npos) password->resize(end);
  return true;
}

}  // namespace

int PublishCommand(const std::string& repository, const std::string& file,
                   const ReleaseOptions& options,
                   const std::optional<std::string>& key_password,
                   platform::Platform& platform, std::string_view definitions_key,
                   std::ostream& out, std::ostream& err) {
  if (!release::StartSodium()) return Fail(err, "libsodium cannot start");
  PublishRequest request;
  request.repository = repository;
  request.file = file;
  // Without --expires the request keeps its default number of days.
  if (options.expires && !ParseDays(*options.expires, &request.expiry_days)) {
    return Fail(err, "--expires takes a number of days, not " + *options.expires);
  }
  // A password file replaces `key_password`, even when its first line is empty. With neither, the
  // optional stays empty and the key parser is told that there is no password.
  std::optional<std::string> password = key_password;
  if (options.password_file) {
    password.emplace();
    if (!ReadPassword(platform, *options.password_file, &*password)) {
      return Fail(err, "cannot read " + *options.password_file);
    }
  }
  std::string text;
  std::string error;
  // --key is dereferenced without a test, so the caller must have made sure that it was given.
  if (!ReadWholeFile(platform, *options.key, &text))
    return Fail(err, "cannot read " + *options.key);
  if (!release::ParseSecretKeyFile(text, password, &request.key, &error)) {
    return Fail(err, *options.key + ": " + error);
  }
  // Announcing a successor takes its public key file only; its secret key is not needed here.
  if (options.new_key) {
    release::PublicKey new_key;
    if (!ReadPublicKey(platform, *options.new_key, &new_key, &error))
      return Fail(err, error);
    request.new_key = new_key;
  }
  for (const std::string& id_text : options.revoke) {
    release::KeyId id;
    if (!release::ParseKeyIdText(id_text, &id)) {
      return Fail(err, "--revoke takes a key id (up to 16 hex digits), not " + id_text);
    }
    request.revoke.push_back(id);
  }
  std::vector<platform::FolderEntry> entries;
  // The listing serves as a test that the folder exists; its entries are not used. The folder is
  // made only when it cannot be listed, and it stays if publishing fails later.
  if (platform.ListFolder(repository, &entries) != platform::kOk &&
      platform.CreateFolder(repository) != platform::kOk) {
    return Fail(err, "cannot make the folder " + repository);
  }
  const PublishResult result = PublishRelease(platform, request, definitions_key);
  if (!result.published) return Fail(err, result.error);
  // These do not undo the release, which is in place by now; they only turn the exit code into
  // kExitInexact at the end.
  for (const std::string& warning : result.warnings) {
    err << "vellum-defs: warning: " << warning << "\n";
  }
  const release::ReleaseIndex& index = result.index;
  out << "published " << index.version << " in " << repository << ", signed by key "
      << release::KeyIdText(index.signed_by) << ", expires "
      << release::UtcTimeText(index.expires) << "\n";
  for (const release::IndexFile& entry : index.files) {
    out << "  " << entry.name << " (" << entry.length << " bytes";
    if (entry.delta) out << ", delta from " << entry.from << " to " << entry.to;
    if (entry.key_change)
      out << ", the change to key " << release::KeyIdText(entry.announced);
    out << ")\n";
  }
  if (index.new_key) {
    out << "  announces key " << release::KeyIdText(index.new_key->id) << "\n";
  }
  for (const release::KeyId& id : index.revoked) {
    out << "  revokes key " << release::KeyIdText(id) << "\n";
  }
  return result.warnings.empty() ? kExitOk : kExitInexact;
}

int VerifyCommand(const std::string& repository, const std::string& public_key,
                  platform::Platform& platform, std::ostream& out, std::ostream& err) {
  if (!release::StartSodium()) return Fail(err, "libsodium cannot start");
  release::Trust trust;
  std::string error;
  // Only the key of `trust` is filled in; its other members keep their defaults.
  if (!ReadPublicKey(platform, public_key, &trust.key, &error)) return Fail(err, error);
  const VerifyResult result = VerifyRepository(platform, repository, trust);
  if (!result.verified) return Fail(err, result.error);
  const release::ReleaseIndex& index = result.checked.index;
  out << repository << ": release " << index.version << ", signed by key "
      << release::KeyIdText(index.signed_by) << ", published "
      << release::UtcTimeText(index.published) << ", expires "
      << release::UtcTimeText(index.expires) << "; " << index.files.size()
      << (index.files.size() == 1 ? " file" : " files") << " checked\n";
  // The announcement matters to whoever verifies next: later releases will need the new key's file
  // in place of this one.
  if (index.new_key) {
    out << "the releases after it are signed by key "
        << release::KeyIdText(index.new_key->id) << "\n";
  }
  return kExitOk;
}

}  // namespace vellum::defs
