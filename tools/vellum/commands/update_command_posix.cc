// vellum update [--from URL] [--check], vellum keys [add FILE]: new
// definitions from a release repository (docs/release_repository.md).
//
// Under the data folder's lock: the index and its signature are fetched
// from each mirror in turn (the file "mirrors" of the data folder), checked
// against the trusted keys (the packaged ones in share/vellum/keys/, the
// added ones in the data folder's keys/) and the revoked ids the folder
// knows, and compared with the installed version; the files the machine
// needs (the chain of deltas from its version, or the full file when that
// is shorter or there is none) are fetched with their length capped at the
// index's figure and checked, and installed the engine's way: the full file
// replaces Vod.DAT at once; the deltas are placed under their version names,
// the last first, so a load sees the chain only when all of it is there.
// The engine then loads them; a load that does not end at the index's
// version puts the old definitions back. The file "update.state" keeps the
// installed version, the last index's expiry and validators, the revoked
// ids and the mirrors' Retry-After times.
#include <algorithm>
#include <ctime>
#include <map>
#include <memory>

#include "tools/release/minisign_keys.h"
#include "tools/release/minisign_signature.h"
#include "tools/release/release_check.h"
#include "tools/release/release_index.h"
#include "tools/vellum/commands/commands.h"
#include "tools/vellum/fields/exit_codes.h"
#include "tools/vellum/host/fetcher.h"
#include "tools/vellum/host/folder_lock.h"
#include "tools/vellum/host/host_files.h"
#include "tools/vellum/host/release_mirror.h"
#include "tools/vellum/store/data_folder.h"
#include "tools/vellum/store/update_state.h"

namespace vellum::cli {

namespace {

constexpr char kMirrorsName[] = "mirrors";
constexpr char kStateName[] = "update.state";
constexpr char kKeysFolder[] = "keys";
constexpr size_t kMaxMirrors = 32;

// Adds a slash only where one is missing: an empty folder yields the bare name and "/" yields
// "/name". FoldedPath starts its result from either of these and relies on both.
std::string Join(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

// When the file cannot be read, *state keeps the values the caller gave it, so a first run works
// with a default UpdateState.
void ReadUpdateState(const std::string& folder, UpdateState* state) {
  std::string text;
  if (host::ReadWholeFile(Join(folder, kStateName), &text)) *state = ParseUpdateState(text);
}

bool WriteUpdateState(const std::string& folder, const UpdateState& s,
                      std::string* error) {
  return host::WriteFileAtomically(Join(folder, kStateName), UpdateStateText(s), error);
}

// `path` as written with its empty and "." components dropped and each ".."
// folded with the name before it; no link is looked at. The program's
// folder, which the packaged files are found from, has no link in it.
std::string FoldedPath(const std::string& path) {
  const bool absolute = !path.empty() && path[0] == '/';
  std::vector<std::string> parts;
  // The bound is <= so that a path ending in a slash, or an empty one, still gives a last empty
  // part, which is then dropped. After the last part, start is size + 1 and the loop ends.
  for (size_t start = 0; start <= path.size();) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    const std::string part = path.substr(start, slash - start);
    start = slash + 1;
    if (part.empty() || part == ".") continue;
    // For "/usr/bin/../share/./vellum" the ".." removes "bin", giving "/usr/share/vellum". A ".."
    // with no name before it is kept in a relative path ("../../a" stays whole) and dropped in an
    // absolute one ("/../a" becomes "/a"), as the root has no parent.
    if (part == ".." && !parts.empty() && parts.back() != "..") {
      parts.pop_back();
    } else if (part != ".." || !absolute) {
      parts.push_back(part);
    }
  }
  std::string folded = absolute ? "/" : "";
  for (const std::string& part : parts) folded = Join(folded, part);
  // A relative path that folds away entirely, such as "a/..", means the current folder.
  return folded.empty() ? "." : folded;
}

// The packaged keys, then the added ones; files that are no key are passed over.
std::vector<TrustedKey> TrustedKeys(const std::string& data_folder) {
  std::vector<std::string> folders;
  const std::string bundled = BundledDefinitions();
  // The packaged keys are in the "keys" folder beside the packaged definitions. Without packaged
  // definitions only the added keys count.
  if (!bundled.empty()) folders.push_back(Join(FoldedPath(host::FolderOf(bundled)), kKeysFolder));
  folders.push_back(Join(data_folder, kKeysFolder));
  std::vector<TrustedKey> keys;
  for (const std::string& folder : folders) {
    std::vector<std::string> names = host::ListFolder(folder);
    // Sorting makes the order of the keys independent of how the file system lists them. A key
    // present in both folders appears twice in the result.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      // The length test passes over a file named just ".pub", and keeps the subtraction in the
      // next test from wrapping around for names under four characters.
      if (name.size() < 5 || name.compare(name.size() - 4, 4, ".pub") != 0) continue;
      TrustedKey trusted;
      trusted.file = Join(folder, name);
      std::string text, error;
      // The length is tested before the parser sees the text. One bad file costs only itself: the
      // loop goes on, and the reason in `error` is dropped.
      if (!host::ReadWholeFile(trusted.file, &text) ||
          text.size() > release::kMaxSignatureBytes ||
          !release::ParsePublicKeyFile(text, &trusted.key, &error)) {
        continue;
      }
      // Without a newline, find returns npos and substr takes the whole text. The comment is only
      // shown by the keys command; it takes no part in deciding whether the key is accepted.
      const std::string first = text.substr(0, text.find('\n'));
      const std::string prefix = "untrusted comment: ";
      trusted.comment = first.rfind(prefix, 0) == 0 ? first.substr(prefix.size()) : "";
      keys.push_back(trusted);
    }
  }
  return keys;
}

// A missing file is an empty list, not an error; RunUpdate then refuses unless --from supplies a
// mirror.
std::vector<std::string> ReadMirrors(const std::string& folder) {
  std::string text;
  if (!host::ReadWholeFile(Join(folder, kMirrorsName), &text)) return {};
  return ParseMirrorList(text);
}

// The scheme must be in lower case. White space is refused because the mirror file holds one
// address per line, so a line break inside an address would read back as two entries.
bool IsMirrorAddress(const std::string& url) {
  if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) return false;
  return url.size() <= 1024 && url.find_first_of(" \t\r\n") == std::string::npos;
}

// Installs the checked files; false (the old definitions back) with `*error`.
bool Install(const CommandContext& context, EngineSession& session,
             const MirrorAnswer& answer, std::string* error) {
  const std::string definitions = Join(context.data_folder, "Vod.DAT");
  // The old bytes are held in memory for put_back. If they cannot be read there would be no way
  // back, so the installation stops before it has changed a file.
  std::string old_definitions;
  if (!host::ReadWholeFile(definitions, &old_definitions)) {
    *error = definitions + " cannot be read (" + host::LastErrorText() + ")";
    return false;
  }
  std::vector<std::string> placed;
  // Undoes the installation in this order: the placed deltas go first, so the reload cannot pick
  // them up, then the old bytes are written, then the session loads them again to match the disk.
  // Errors on the way are dropped so that `why` stays the reported cause. It returns false for the
  // caller to pass on.
  const auto put_back = [&](const std::string& why) {
    for (const std::string& path : placed) host::RemoveFile(path);
    std::string ignored;
    host::WriteFileAtomically(definitions, old_definitions, &ignored);
    std::string reload_error;
    session.ReloadDefinitions(&reload_error);
    *error = why;
    return false;
  };
  const std::string& version = answer.checked.index.version;
  if (answer.files.size() == 1 && !answer.files[0]->delta) {
    // No put_back on failure: no delta has been placed, and an atomic write that fails leaves the
    // old file where it was.
    if (!host::WriteFileAtomically(definitions, answer.contents[0], error)) {
      *error = definitions + " cannot be replaced: " + *error;
      return false;
    }
  } else {
    // i is unsigned, so it is tested before it is lowered: three files are written as 2, 1, 0.
    // contents[i] belongs to files[i], and a delta is stored under the version it leads to.
    for (size_t i = answer.files.size(); i-- > 0;) {
      const std::string path = Join(context.data_folder, answer.files[i]->to);
      if (!host::WriteFileAtomically(path, answer.contents[i], error)) {
        return put_back(path + " cannot be written: " + *error);
      }
      // Recorded only after the write succeeded, so put_back and the final clean-up remove just
      // the files placed here.
      placed.push_back(path);
    }
  }
  std::string load_error;
  if (!session.ReloadDefinitions(&load_error)) return put_back(load_error);
  // A load can succeed and still end at another version, for instance when a delta was not taken
  // up. Only the exact version of the index counts as installed.
  const std::string loaded = session.DefinitionsVersion();
  if (loaded != version) {
    return put_back("the files of release " + version + " load as version " + loaded +
                    " (files of another release): refused");
  }
  for (const std::string& path : placed) host::RemoveFile(path);  // applied already
  return true;
}

std::string Describe(const MirrorAnswer& answer) {
  std::string text;
  for (size_t i = 0; i < answer.files.size(); ++i) {
    const release::IndexFile& file = *answer.files[i];
    if (i > 0) text += ", ";
    text += file.name + " (" + Plural(file.length, "byte") + ")";
  }
  return text;
}

// The --ca-file FILE given: readable, and holding a PEM certificate.
bool IsCertificateFile(const std::string& path, std::string* error) {
  std::string text;
  if (!host::ReadWholeFile(path, &text)) {
    *error = "cannot read " + path + " (" + host::LastErrorText() + ")";
    return false;
  }
  // Only the marker is looked for; the certificate itself is not parsed here.
  if (text.find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
    *error = path + " holds no PEM certificate (-----BEGIN CERTIFICATE-----)";
    return false;
  }
  return true;
}

// Filled by the parser and read by RunUpdate. The optional fields tell an option that was not
// given from one given with an empty value, which is a usage error.
struct UpdateOptions {
  std::vector<std::string> operands;
  std::vector<std::string> from;  // --from, given once or more
  std::optional<std::string> timeout;
  std::optional<std::string> ca_file;
  bool check = false;
};

// Checks the options before opening the engine, then asks the mirrors in list order. The first
// that says the definitions are current, or whose files install, ends the run with success; each
// other mirror leaves a line in `problems`, and the update is refused only when the list is used
// up.
int RunUpdate(const CommandContext& context, const UpdateOptions& options) {
  const std::vector<std::string>& operands = options.operands;
  const std::optional<std::string>& timeout = options.timeout;
  const bool check = options.check;
  if (!operands.empty())
    return context.Usage("update takes no operands (" + operands[0] + ")");
  int silent_seconds = 20;
  if (timeout) {
    silent_seconds = 0;
    // At most four characters, so the sum cannot overflow an int when the text is valid. "0045"
    // gives 45; "12a", "0" and an empty text are refused. A longer text is still read to its end,
    // but its sum is not used.
    bool digits = !timeout->empty() && timeout->size() <= 4;
    for (char c : *timeout) {
      if (c < '0' || c > '9')
        digits = false;
      else
        silent_seconds = silent_seconds * 10 + (c - '0');
    }
    if (!digits || silent_seconds == 0) {
      return context.Usage("--timeout takes a number of seconds (1 to 9999), not " +
                           *timeout);
    }
  }
  for (const std::string& from : options.from) {
    if (!IsMirrorAddress(from))
      return context.Usage("--from takes an http:// or https:// address, not " + from);
  }
  if (options.ca_file && options.ca_file->empty())
    return context.Usage("--ca-file needs a file of PEM certificates");
  std::string ca_error;
  if (options.ca_file && !IsCertificateFile(*options.ca_file, &ca_error))
    return context.Fail("update refused: --ca-file: " + ca_error);
  if (!release::StartSodium())
    return context.Fail("update refused: libsodium cannot start");
  std::unique_ptr<EngineSession> session = context.OpenEngine(true);
  if (session == nullptr) return kExitError;
  const std::string installed = session->DefinitionsVersion();
  std::vector<std::string> mirrors = ReadMirrors(context.data_folder);
  bool added = false;
  for (const std::string& from : options.from) {
    // Known addresses are skipped, and new ones go behind the saved ones, so --from adds a mirror
    // without moving it to the front.
    if (std::find(mirrors.begin(), mirrors.end(), from) != mirrors.end()) continue;
    mirrors.push_back(from);
    added = true;
  }
  if (added) {
    if (mirrors.size() > kMaxMirrors) mirrors.resize(kMaxMirrors);
    std::string text;
    for (const std::string& mirror : mirrors) text += mirror + "\n";
    std::string error;
    // Saved before any mirror is asked, so the address is remembered even if this update fails.
    // With --check the longer list is used for this run only.
    if (!check && !host::WriteFileAtomically(Join(context.data_folder, kMirrorsName),
                                             text, &error)) {
      return context.Fail("update refused: the mirror list cannot be saved: " + error);
    }
  }
  if (mirrors.empty()) {
    return context.Fail(
        "update refused: no mirror known (vellum update --from URL adds one)");
  }
  std::unique_ptr<Fetcher> fetcher = Fetcher::OverHttp(options.ca_file.value_or(""));
  if (fetcher == nullptr) return context.Fail("update refused: libcurl cannot start");
  UpdateState state;
  ReadUpdateState(context.data_folder, &state);
  // One reading of the clock serves the whole run: the waits, the updater's checks and the
  // installation time all refer to the same moment.
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  Updater updater(TrustedKeys(context.data_folder), *fetcher, state, installed, now,
                  silent_seconds);
  std::vector<std::string> problems;
  std::string error;
  // With --check nothing is written. A state that cannot be saved does not change the outcome of
  // the command.
  const auto save_state = [&] {
    std::string ignored;
    if (!check) WriteUpdateState(context.data_folder, state, &ignored);
  };
  for (const std::string& mirror : mirrors) {
    const auto wait = state.retry_after.find(mirror);
    // A mirror is asked again once its time is reached, not only after it. One that is still
    // waiting is counted as a problem, so the final refusal explains why it was not asked.
    if (wait != state.retry_after.end() && wait->second > now) {
      problems.push_back(mirror + ": asked to wait until " +
                         release::UtcTimeText(wait->second));
      continue;
    }
    MirrorAnswer answer = updater.Ask(mirror, !check);
    if (answer.kind == MirrorAnswer::Kind::kRefused) {
      problems.push_back(answer.problem);
      continue;
    }
    if (answer.kind == MirrorAnswer::Kind::kCurrent) {
      // The validators, the mirror they came from and the version they stand for are replaced
      // together. An answer with neither validator leaves the earlier set whole, so values from
      // two answers are not mixed.
      if (!answer.etag.empty() || !answer.last_modified.empty()) {
        state.mirror = mirror;
        state.etag = answer.etag;
        state.last_modified = answer.last_modified;
        state.version = installed;
        state.expires = answer.checked.index.expires;
        state.revoked = answer.checked.trust.revoked;
      }
      save_state();
      std::fprintf(context.out, "the definitions are current: %s (%s)\n",
                   installed.c_str(), mirror.c_str());
      return kExitClean;
    }
    const release::ReleaseIndex& index = answer.checked.index;
    // The check ends here, after the answer has been judged but before Install, so the definitions
    // stay as they are.
    if (check) {
      std::fprintf(context.out,
                   "would update the definitions from %s to %s: would fetch %s from %s\n",
                   installed.c_str(), index.version.c_str(), Describe(answer).c_str(),
                   mirror.c_str());
      return kExitClean;
    }
    // Install has undone its changes when it fails, so the next mirror is tried against the same
    // installed version.
    if (!Install(context, *session, answer, &error)) {
      problems.push_back(mirror + ": " + error);
      continue;
    }
    state.version = index.version;
    state.expires = index.expires;
    // Set only after an installation; the "current" branch leaves it alone. The age in the refusal
    // message therefore counts from the last update, not from the last successful contact.
    state.installed = now;
    state.mirror = mirror;
    state.etag = answer.etag;
    state.last_modified = answer.last_modified;
    // Must come before the keys are stored: the loop below tests against this list, so a key
    // revoked by the release just installed is not written to the keys folder.
    state.revoked = answer.checked.trust.revoked;
    // The keys followed to, and the key the index names for the releases after it.
    std::vector<release::PublicKey> keys = updater.NewlyTrusted();
    // Equal ids mean that the index was signed with this same key, so there is no further key to
    // store.
    if (answer.checked.trust.key.id != index.signed_by)
      keys.push_back(answer.checked.trust.key);
    for (const release::PublicKey& key : keys) {
      if (std::find(state.revoked.begin(), state.revoked.end(), key.id) !=
          state.revoked.end()) {
        continue;
      }
      const std::string folder = Join(context.data_folder, kKeysFolder);
      host::MakeDirectories(folder, &error);
      // The file is named after the key id, so storing a key again replaces its file. The .pub
      // ending is what makes TrustedKeys read it on the next run.
      host::WriteFileAtomically(Join(folder, release::KeyIdText(key.id) + ".pub"),
                                release::PublicKeyFile(key), &error);
    }
    save_state();
    std::fprintf(context.out, "updated the definitions from %s to %s: %s from %s\n",
                 installed.c_str(), index.version.c_str(), Describe(answer).c_str(),
                 mirror.c_str());
    return kExitClean;
  }
  save_state();
  std::string line = "update refused, the definitions stay at " + installed;
  // Zero stands for no recorded update; the date of the definitions is given instead. Otherwise
  // the seconds are divided by 86400 and rounded down: 200000 seconds count as 2 days.
  if (state.installed != 0) {
    line += " (installed " + Plural((now - state.installed) / 86400, "day") + " ago)";
  } else {
    line += " (dated " + session->DefinitionsDate() + ")";
  }
  for (size_t i = 0; i < problems.size(); ++i)
    line += (i == 0 ? ": " : "; ") + problems[i];
  return context.Fail(line);
}

// Without operands it lists the packaged and the added keys, without taking the lock. With "add"
// it parses the file first, so a file that is no key is refused before the data folder is created
// or locked.
int RunKeys(const CommandContext& context, const std::vector<std::string>& operands) {
  if (!release::StartSodium()) return context.Fail("libsodium cannot start");
  if (operands.empty()) {
    const std::vector<TrustedKey> keys = TrustedKeys(context.data_folder);
    UpdateState state;
    ReadUpdateState(context.data_folder, &state);
    for (const TrustedKey& key : keys) {
      // Revoked keys stay in the list and are marked, since their files may still be in the
      // folders.
      const bool revoked = std::find(state.revoked.begin(), state.revoked.end(),
                                     key.key.id) != state.revoked.end();
      std::fprintf(context.out, "%s  %s  (%s)%s\n",
                   release::KeyIdText(key.key.id).c_str(), key.comment.c_str(),
                   key.file.c_str(), revoked ? "  revoked" : "");
    }
    if (keys.empty())
      std::fprintf(context.out, "no trusted keys (vellum keys add FILE adds one)\n");
    return kExitClean;
  }
  // operands[0] exists here because the empty case has returned above.
  if (operands[0] != "add" || operands.size() != 2) {
    return context.Usage("keys takes no operands, or add and one public key file");
  }
  std::string text, error;
  if (!host::ReadWholeFile(operands[1], &text)) {
    return context.Fail("cannot read " + operands[1] + " (" + host::LastErrorText() +
                        ")");
  }
  release::PublicKey key;
  // The same length limit and parser as in TrustedKeys, so a file accepted here is not passed over
  // when the keys are read back.
  if (text.size() > release::kMaxSignatureBytes ||
      !release::ParsePublicKeyFile(text, &key, &error)) {
    return context.Fail(operands[1] + " is not a minisign public key file: " + error);
  }
  // The folder must exist before its lock can be taken.
  if (!EnsureDataFolder(context.data_folder, context.data_folder_given, &error)) {
    return context.Fail(error);
  }
  // Held until the function returns, so creating the keys folder and writing the file both happen
  // under it.
  std::unique_ptr<FolderLock> lock = FolderLock::Acquire(
      context.data_folder,
      [&context] {
        context.Notice("waiting for another vellum command to finish with " +
                       context.data_folder);
      },
      &error);
  if (lock == nullptr) return context.Fail(error);
  const std::string folder = Join(context.data_folder, kKeysFolder);
  // Named after the id, not after the file given, so adding the same key twice leaves one file.
  // The text is saved unchanged, which keeps the comment line that the listing shows.
  const std::string path = Join(folder, release::KeyIdText(key.id) + ".pub");
  if (!host::MakeDirectories(folder, &error) ||
      !host::WriteFileAtomically(path, text, &error)) {
    return context.Fail("the key cannot be saved in " + folder + ": " + error);
  }
  std::fprintf(context.out, "trusted key %s (%s)\n", release::KeyIdText(key.id).c_str(),
               path.c_str());
  return kExitClean;
}

}  // namespace

void DeclareUpdateCommands(CommandLine& line) {
  // The parser writes into this object through the raw pointers given below, and RunUpdate reads
  // it when the command runs. The lambda's copy of the shared pointer keeps it alive and at the
  // same address until then.
  auto update = std::make_shared<UpdateOptions>();
  CLI::App& command = line.Add(
      "update", &update->operands,
      [update](const CommandContext& context) { return RunUpdate(context, *update); });
  AddValues(command, "--from", &update->from);
  AddValue(command, "--timeout", &update->timeout);
  AddValue(command, "--ca-file", &update->ca_file);
  AddFlag(command, "--check", &update->check);
  auto keys = std::make_shared<std::vector<std::string>>();
  line.Add("keys", keys.get(),
           [keys](const CommandContext& context) { return RunKeys(context, *keys); });
}

}  // namespace vellum::cli
