#include "tools/vellum/actions/safe_restore.h"

#include "tools/vellum/actions/remedy_actions.h"
#include "tools/vellum/host/host_files.h"
#include "tools/vellum/session/engine_session.h"
#include "tools/vellum/store/data_folder.h"
#include "vellum/vellum.h"

namespace vellum::cli {

namespace {

// A name beside `path` that nothing occupies, nor its ".ase" companion that
// the engine unseals into first.
std::string FreeWorkName(const std::string& path) {
  std::string name = host::FreshNameBeside(path);
  while (host::Exists(name + ".ase")) name = host::FreshNameBeside(name);
  return name;
}

void RemoveIfThere(const std::string& path) {
  if (host::Exists(path)) host::RemoveFile(path);
}

// The file at `path` holds exactly the bytes of `entry`.
bool HoldsOriginal(const std::string& path, const CatalogueEntry& entry) {
  host::FileFacts facts;
  std::string error;
  if (!host::IsRegularFile(path) || !host::ReadFacts(path, &facts, &error) ||
      facts.size != entry.facts.size) {
    return false;
  }
  return host::DigestOfFile(path, &error) == entry.md5;
}

// The link and overwrite checks of the target; "" when it may be written.
std::string TargetRefusal(const std::string& target, bool force) {
  const std::string link = host::FirstLinkOnPath(target);
  if (!link.empty()) {
    return link == target ? target + " is a symbolic link; restore to another path"
                          : link + " (above " + target +
                                ") is a symbolic link; restore to another path";
  }
  if (host::Exists(target)) {
    if (host::IsDirectory(target))
      return target + " is a folder; restore to another path";
    if (!force) return target + " exists; use --force to replace it";
  }
  return "";
}

// A target that would overwrite what the command keeps: the data folder's
// files (the catalogue, the definitions, the quarantine) or a quarantine
// file. "" when it is none of them.
std::string KeptFileRefusal(const RestoreRequest& request, const std::string& target) {
  const std::string resolved = host::ResolvedPath(target);
  if (!request.data_folder.empty() &&
      host::IsSameOrInside(resolved, host::ResolvedPath(request.data_folder))) {
    return target + " is in the data folder " + request.data_folder +
           ", which holds the quarantine and the definitions; restore to another path";
  }
  std::vector<std::string> kept = request.quarantine_files;
  kept.push_back(request.quarantine_file);
  for (const std::string& file : kept) {
    const std::string resolved_file = host::ResolvedPath(file);
    if (host::IsSameOrInside(resolved, resolved_file) ||
        host::IsSameOrInside(resolved, resolved_file + ".ase")) {
      return target + " is a quarantine file; restore to another path";
    }
  }
  return "";
}

void DeleteQuarantineFiles(const std::string& quarantine_file, RestoreOutcome* outcome) {
  for (const std::string& file : {quarantine_file, quarantine_file + ".ase"}) {
    if (host::Exists(file) && !host::RemoveFile(file)) {
      outcome->warnings.push_back("the quarantine file " + file +
                                  " could not be deleted (" + host::LastErrorText() +
                                  "); delete it yourself");
    }
  }
}

}  // namespace

ContentLocation LocateContent(const CatalogueEntry& entry) {
  const std::string& file = entry.quarantine_file;
  if (host::IsRegularFile(file)) {
    // The engine moves the file first and seals it after: a file with the
    // original's bytes was never sealed.
    if (HoldsOriginal(file, entry)) return {ContentState::kPlain, file};
    return {ContentState::kSealed, file};
  }
  // The plain file is deleted only once the sealed copy is complete.
  if (host::IsRegularFile(file + ".ase"))
    return {ContentState::kSealedInAse, file + ".ase"};
  if (HoldsOriginal(entry.original_path, entry)) {
    return {ContentState::kInPlace, entry.original_path};
  }
  return {ContentState::kMissing, ""};
}

RestoreOutcome RestoreSafely(const RestoreRequest& request) {
  RestoreOutcome outcome;
  const std::string kept = ": nothing restored, the quarantine file is kept";
  const std::string quarantine_file = host::AbsolutePath(request.quarantine_file);
  outcome.target = host::AbsolutePath(request.target);
  const std::string& target = outcome.target;
  if (target.empty() || target.back() == host::Separator() ||
      host::BaseName(target).empty()) {
    outcome.message = request.target + ": not a file path to restore to";
    return outcome;
  }

  ContentLocation content{ContentState::kSealed, quarantine_file};
  if (request.entry != nullptr) {
    content = LocateContent(*request.entry);
  } else if (!host::IsRegularFile(quarantine_file)) {
    content.state = ContentState::kMissing;
  }
  if (content.state == ContentState::kMissing) {
    outcome.message =
        quarantine_file + ": no such quarantine file" +
        (host::Exists(quarantine_file + ".ase") ? " (nor a complete FILE.ase)" : "") +
        "; nothing restored";
    return outcome;
  }
  // Back at its own place with the recorded bytes (a quarantine stopped
  // before it deleted the original, a restore stopped before it deleted the
  // quarantine file): nothing is missing, and the leftovers go.
  const bool at_own_place = request.entry != nullptr &&
                            host::AbsolutePath(request.entry->original_path) == target &&
                            host::FirstLinkOnPath(target).empty();
  if (at_own_place && content.state != ContentState::kInPlace &&
      HoldsOriginal(target, *request.entry)) {
    content.state = ContentState::kInPlace;
  }
  if (content.state == ContentState::kInPlace) {
    if (at_own_place) {
      DeleteQuarantineFiles(quarantine_file, &outcome);
      outcome.done = true;
      outcome.never_moved = true;
      outcome.message = target +
                        " is in its place with the recorded content (a quarantine or "
                        "restore was interrupted): nothing to restore";
      return outcome;
    }
    outcome.message = quarantine_file + ": no quarantine file; " +
                      request.entry->original_path +
                      " was never moved and is in its place" + "; nothing restored";
    return outcome;
  }

  std::string refusal = KeptFileRefusal(request, target);
  if (refusal.empty()) refusal = TargetRefusal(target, request.force);
  if (!refusal.empty()) {
    outcome.message = refusal + kept;
    return outcome;
  }

  std::string error;
  std::string plain = content.path;  // the file whose bytes go to the target
  std::string work_plain;
  if (content.state != ContentState::kPlain) {
    // The engine deletes what it restores from: it gets a copy, and unseals
    // it in the work folder, never beside the target.
    if (!host::MakeDirectories(request.work_folder, &error)) {
      outcome.message = "cannot make the quarantine folder (" + error + ")" + kept;
      return outcome;
    }
    const std::string base =
        request.work_folder + host::Separator() + host::BaseName(quarantine_file);
    const std::string copy = FreeWorkName(base);
    if (!host::CopyNewFile(content.path, copy, &error)) {
      outcome.message = "cannot copy the quarantine file (" + error + ")" + kept;
      return outcome;
    }
    work_plain = FreeWorkName(copy);
    const int32_t code = EngineSession::RestoreFile(copy, work_plain);
    RemoveIfThere(copy);
    if (code != VELLUM_ACTION_OK || !host::IsRegularFile(work_plain)) {
      RemoveIfThere(work_plain);
      RemoveIfThere(work_plain + ".ase");
      outcome.message =
          "the engine could not unseal " + content.path + " (" +
          (code == VELLUM_ACTION_OK ? std::string("it reported success but wrote nothing")
                                    : ActionCodeText(code)) +
          ")" + kept;
      return outcome;
    }
    plain = work_plain;
  }

  // Names the target while its staging file may exist beside it, so that
  // the next command removes that file should this one be ended first.
  const std::string pending = RestorePendingRecord(request.work_folder);
  if (!host::MakeDirectories(request.work_folder, &error) ||
      !host::WriteFileAtomically(pending, target + "\n", &error)) {
    if (!work_plain.empty()) RemoveIfThere(work_plain);
    outcome.message = "cannot write " + pending + " (" + error + ")" + kept;
    return outcome;
  }
  const bool placed = host::PlaceNewFile(
      plain, target, request.entry != nullptr ? &request.entry->facts : nullptr,
      request.force, request.entry != nullptr ? request.entry->md5 : std::string(),
      &outcome.warnings, &error);
  if (!work_plain.empty()) RemoveIfThere(work_plain);
  host::RemoveFile(pending);
  if (!placed) {
    // The digest check names the file whose content failed it.
    if (error.rfind("the quarantine file does not give back", 0) == 0) {
      error = content.path + error.substr(std::string("the quarantine file").size());
    }
    outcome.message = error + kept;
    return outcome;
  }
  outcome.done = true;
  outcome.message = "restored " + target + " from " + content.path;
  DeleteQuarantineFiles(quarantine_file, &outcome);
  return outcome;
}

}  // namespace vellum::cli
