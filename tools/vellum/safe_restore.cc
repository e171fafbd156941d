/*
 * Puts a quarantined file back by way of a working copy and a staging file, so the real target
 * changes only in the final move and the real quarantine file goes last. RestoreSafely is a chain
 * of early returns, each leaving `done` false with a message. TargetRefusal runs three times,
 * because the disk may change while folders are made and content is unsealed. Once the move has
 * worked the restore counts as done, and later trouble becomes a warning.
 */
#include "tools/vellum/safe_restore.h"

#include "tools/vellum/host_files.h"
#include "tools/vellum/remedy_actions.h"
#include "vellum/vellum.h"

namespace vellum::cli {

namespace {

// A staging name beside `target` that nothing occupies, nor its ".ase"
// companion that the engine unseals into first.
std::string FreeStagingName(const std::string& target) {
  // FreshNameBeside gives the candidate; the loop only has to add the test for the ".ase"
  // companion.
  std::string name = host::FreshNameBeside(target);
  while (host::Exists(name + ".ase")) name = host::FreshNameBeside(name);
  return name;
}

// The result of the deletion is ignored, so that a cleanup does not replace the message of the
// failure that led to it.
void RemoveIfThere(const std::string& path) {
  if (host::Exists(path)) host::RemoveFile(path);
}

// The link and overwrite checks of the target; "" when it may be written.
std::string TargetRefusal(const std::string& target, bool force) {
  // `force` does not reach this test or the folder test below: it only permits replacing an
  // existing target that is neither a link nor a folder.
  const std::string link = host::FirstLinkOnPath(target);
  if (!link.empty()) {
    return link == target ? target + " is a symbolic link; restore to another path"
                          : link + " (above " + target +
                                ") is a symbolic link; restore to another path";
  }
  if (host::Exists(target)) {
    if (host::IsDirectory(target)) return target + " is a folder; restore to another path";
    if (!force) return target + " exists; use --force to replace it";
  }
  return "";
}

}  // namespace

RestoreOutcome RestoreSafely(const RestoreRequest& request) {
  RestoreOutcome outcome;
  const std::string kept = ": nothing restored, the quarantine file is kept";
  const std::string quarantine_file = host::AbsolutePath(request.quarantine_file);
  outcome.target = host::AbsolutePath(request.target);
  const std::string& target = outcome.target;
  if (!host::IsRegularFile(quarantine_file)) {
    outcome.message = quarantine_file + ": no such quarantine file; nothing restored";
    return outcome;
  }
  // Without a file name at the end there is nothing to build the staging name from or to move to.
  if (target.empty() || target.back() == host::Separator() || host::BaseName(target).empty()) {
    outcome.message = request.target + ": not a file path to restore to";
    return outcome;
  }

  std::string refusal = TargetRefusal(target, request.force);
  if (!refusal.empty()) {
    outcome.message = refusal + kept;
    return outcome;
  }
  std::string error;
  const std::string folder = host::FolderOf(target);
  if (!folder.empty() && !host::IsDirectory(folder) && !host::MakeDirectories(folder, &error)) {
    outcome.message = "cannot make the folder for " + target + " (" + error + ")" + kept;
    return outcome;
  }
  // A link could have been planted while the folders were made.
  refusal = TargetRefusal(target, request.force);
  if (!refusal.empty()) {
    outcome.message = refusal + kept;
    return outcome;
  }

  // The engine deletes what it restores from: it gets a copy.
  if (!host::MakeDirectories(request.work_folder, &error)) {
    outcome.message = "cannot make the quarantine folder (" + error + ")" + kept;
    return outcome;
  }
  // A fresh name in the work folder keeps the copy clear of files already there, including the
  // quarantine file itself when it lies in that folder.
  const std::string copy = host::FreshNameBeside(request.work_folder + host::Separator() +
                                                 host::BaseName(quarantine_file));
  if (!host::CopyNewFile(quarantine_file, copy, &error)) {
    outcome.message = "cannot copy the quarantine file (" + error + ")" + kept;
    return outcome;
  }
  // Staging beside the target keeps the final move within one folder, so unfinished content does
  // not appear under the target's own name.
  const std::string staging = FreeStagingName(target);
  const int32_t code = static_cast<int32_t>(RestoreFile(copy.c_str(), staging.c_str()));
  // Done before the code is looked at, so success and failure both clear the copy; the engine may
  // have deleted it already.
  RemoveIfThere(copy);
  // A good code is not enough: the staging file must also be there, since the digest and the move
  // depend on it.
  if (code != VELLUM_ACTION_OK || !host::IsRegularFile(staging)) {
    RemoveIfThere(staging);
    RemoveIfThere(staging + ".ase");
    outcome.message = "the engine could not unseal " + quarantine_file + " (" +
                      ActionCodeText(code) + ")" + kept;
    return outcome;
  }

  if (request.entry != nullptr) {
    // An unreadable staging file gives an empty digest, which differs from a recorded MD5 and so
    // lands in the same refusal with its own message.
    const std::string digest = host::DigestOfFile(staging, &error);
    if (digest != request.entry->md5) {
      RemoveIfThere(staging);
      outcome.message =
          digest.empty()
              ? "cannot read the unsealed content (" + error + ")" + kept
              : quarantine_file + " does not give back the file that was quarantined (MD5 " +
                    digest + ", recorded " + request.entry->md5 + "); it was altered or damaged" +
                    kept;
      return outcome;
    }
  }

  refusal = TargetRefusal(target, request.force);
  if (!refusal.empty()) {
    RemoveIfThere(staging);
    outcome.message = refusal + kept;
    return outcome;
  }
  // `force` is handed on, so the rule about replacing also governs the move itself, after the last
  // check.
  if (!host::MoveFile(staging, target, request.force, &error)) {
    RemoveIfThere(staging);
    outcome.message = "cannot put the file in place (" + error + ")" + kept;
    return outcome;
  }
  outcome.done = true;
  outcome.message = "restored " + target + " from " + quarantine_file;
  // Applied to the target after the move, and only when a catalogue entry supplies the facts.
  if (request.entry != nullptr && !host::ApplyFacts(target, request.entry->facts, &error)) {
    outcome.warnings.push_back("the mode and times of " + target +
                               " could not be put back (" + error + ")");
  }
  // Deleted last, because until the target is in place this is the only lasting copy. If the
  // deletion fails, the restored file stays and the user is warned.
  if (!host::RemoveFile(quarantine_file)) {
    outcome.warnings.push_back("the quarantine file " + quarantine_file +
                               " could not be deleted (" + host::LastErrorText() +
                               "); delete it yourself");
  }
  return outcome;
}

}  // namespace vellum::cli
