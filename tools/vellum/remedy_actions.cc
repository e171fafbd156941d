/*
 * Quarantines or removes the file of one stored detection and reports the result as an outcome
 * with a one-line message. Both actions refuse unsuitable paths first, then select the detection
 * in the session, since the engine calls that follow are given no detection id, and afterwards
 * look at the disk instead of relying on the returned code alone. Quarantine also writes a
 * catalogue entry ahead of the engine call and drops it when the call does not succeed. The
 * detection store is told only of actions that worked, and a failure to save there is added to the
 * message without undoing the success.
 */
#include "tools/vellum/remedy_actions.h"

#include <ctime>

#include "tools/vellum/data_folder.h"
#include "tools/vellum/host_files.h"
#include "tools/vellum/quarantine_catalogue.h"
#include "vellum/vellum.h"

namespace vellum::cli {

namespace {

// What the command did to the detection before, for a message about a file
// that is no longer there.
std::string EarlierAction(const StoredDetection& stored) {
  // Each text starts with a space because the caller appends it straight after "is not there any
  // more". An action other than these two adds nothing.
  if (stored.action == "quarantined") {
    return stored.quarantine_file.empty() ? " (quarantined earlier)"
                                          : " (quarantined earlier into " +
                                                stored.quarantine_file + ")";
  }
  if (stored.action == "removed") return " (removed earlier)";
  return "";
}

// The checks before the engine touches the detected file: it is a file
// detection, the file is there, is a regular file and no link leads to it.
// "" when it may go ahead, else the one-line reason ending in `what_stays`
// ("nothing quarantined").
std::string RefusalBeforeAction(const StoredDetection& stored, const std::string& what_stays) {
  const Detection& detection = stored.detection;
  const std::string path = detection.Path();
  if (!detection.IsFile()) return path + ": not a file: left in place";
  if (!host::Exists(path)) {
    return path + " is not there any more" + EarlierAction(stored) + ": " + what_stays;
  }
  // The link test runs before the regular-file test, so a path that leads through a link gets the
  // message that names the link.
  const std::string link = host::FirstLinkOnPath(path);
  if (!link.empty()) {
    return path + ": " + link + " is a symbolic link; the command does not act through links: " +
           "left in place";
  }
  if (!host::IsRegularFile(path)) return path + ": not a regular file: left in place";
  return "";
}

// A destination for the sealed copy that nothing occupies, nor its ".ase"
// companion that the engine writes first.
std::string FreeQuarantineName(const std::string& folder, int64_t entry_id) {
  // The name comes from the id: entry 7 in /q gives /q/7.quarantine. If that name or its ".ase"
  // companion is taken, the loop tries fresh names until both are free.
  std::string name = folder + host::Separator() + std::to_string(entry_id) + ".quarantine";
  while (host::Exists(name) || host::Exists(name + ".ase")) name = host::FreshNameBeside(name);
  return name;
}

}  // namespace

// The number stays at the front of the text, so a code that falls to the default case can still be
// identified: 32 gives "code 32: the file is in use".
std::string ActionCodeText(int32_t code) {
  std::string text = "code " + std::to_string(code);
  switch (code) {
    case VELLUM_ACTION_OK: return text + ": done";
    // 2, 3 and 5 are also the system's codes for a missing file, a missing
    // path and a refused access, which the engine passes on from a move; the
    // command has checked its own preconditions, so the system's meaning is
    // the likely one.
    case 2: return text + ": the file or the detection was not found";
    case 3: return text + ": the path was not found";
    case VELLUM_ACTION_NOT_READY: return text + ": the engine is not ready";
    case 5: return text + ": access denied, or a symbolic link on the way";
    case VELLUM_ACTION_NO_QUARANTINE_FILE: return text + ": the quarantine file cannot be opened";
    case VELLUM_ACTION_MOVED_BACK:
      return text + ": the file could not be deleted after sealing and was moved back";
    case VELLUM_ACTION_NOT_UNREGISTERED: return text + ": the module could not be unregistered";
    case VELLUM_ACTION_SEAL_FAILED: return text + ": the sealed copy could not be written";
    case VELLUM_ACTION_UNSEAL_FAILED:
      return text + ": the quarantine file could not be unsealed (damaged, or the target " +
             "cannot be written)";
    case 32: return text + ": the file is in use";
    default: return text + ": a system error";
  }
}

// An empty `destination` lets the function choose a name in `quarantine_folder`, or in the
// catalogue's folder when that is empty too. Every return before the engine call leaves `done`
// false and the file where it was, so new checks belong above that call.
ActionOutcome QuarantineDetection(EngineSession& session, const std::string& data_folder,
                                  DetectionStore& store, const StoredDetection& stored,
                                  const std::string& destination,
                                  const std::string& quarantine_folder) {
  ActionOutcome outcome;
  const Detection& detection = stored.detection;
  const std::string path = detection.Path();
  outcome.message = RefusalBeforeAction(stored, "nothing quarantined");
  if (!outcome.message.empty()) return outcome;

  CatalogueEntry entry;
  std::string error;
  // The facts and the MD5 must be taken while the file is still in place. A restore later compares
  // the unsealed content with this MD5 and puts these facts back.
  if (!host::ReadFacts(path, &entry.facts, &error)) {
    outcome.message = "cannot read " + error + ": left in place";
    return outcome;
  }
  entry.md5 = host::DigestOfFile(path, &error);
  // An empty digest means the file could not be read. Going on would record an entry whose MD5 no
  // restored content could match.
  if (entry.md5.empty()) {
    outcome.message = "cannot read " + error + ": left in place";
    return outcome;
  }

  QuarantineCatalogue catalogue(data_folder);
  if (!catalogue.Load(&error)) {
    outcome.message = error + "; " + path + " left in place";
    return outcome;
  }
  // The catalogue's own folder is made even when the sealed copy goes elsewhere, and a failure
  // here stops the action before the engine is called.
  if (!host::MakeDirectories(catalogue.Folder(), &error)) {
    outcome.message = "the quarantine folder cannot be made (" + error + "): " + path +
                      " left in place";
    return outcome;
  }
  std::string target;
  // A destination the user named is taken as it is or refused: no other name is put in its place,
  // and a missing folder is not made.
  if (!destination.empty()) {
    target = host::AbsolutePath(destination);
    const std::string folder = host::FolderOf(target);
    if (host::Exists(target)) {
      outcome.message = target + " exists already; --to needs a new file: " + path +
                        " left in place";
      return outcome;
    }
    if (host::Exists(target + ".ase")) {
      outcome.message = target + ".ase exists already and the quarantine writes it first; " +
                        "choose another --to file: " + path + " left in place";
      return outcome;
    }
    // An empty folder part skips this test, as there is no folder name to look up.
    if (!folder.empty() && !host::IsDirectory(folder)) {
      outcome.message = folder + ": no such folder for --to: " + path + " left in place";
      return outcome;
    }
  } else {
    const std::string folder =
        quarantine_folder.empty() ? catalogue.Folder() : host::AbsolutePath(quarantine_folder);
    if (!host::MakeDirectories(folder, &error)) {
      outcome.message = "the quarantine folder cannot be made (" + error + "): " + path +
                        " left in place";
      return outcome;
    }
    // The expected next id serves only for the file name. The id used for the message and for
    // dropping the entry is the one Add hands back.
    target = FreeQuarantineName(folder, catalogue.NextId());
  }

  // Selecting comes before the entry is added, so a detection the engine does not know leaves
  // nothing to drop from the catalogue.
  if (!session.SelectDetection(detection.id)) {
    outcome.message = "the engine has no detection " + std::to_string(detection.id) + ": " +
                      path + " left in place";
    return outcome;
  }
  entry.quarantine_file = target;
  // Stored as an absolute path, so that the record does not depend on the folder the command ran
  // in.
  entry.original_path = host::AbsolutePath(path);
  entry.threats = detection.threats;
  entry.definitions_version = session.DefinitionsVersion();
  entry.quarantined_at = static_cast<int64_t>(std::time(nullptr));
  entry.detection_kind = detection.kind;
  entry.detection_id = detection.id;
  // The entry is written before the file moves, so that a quarantine file
  // never exists without the facts its restore checks.
  int64_t entry_id = 0;
  if (!catalogue.Add(entry, &entry_id, &error)) {
    outcome.message = error + ": " + path + " left in place";
    return outcome;
  }

  // Both calls receive just the target and act on the detection selected above, so no other
  // selection may come between.
  const int32_t code = static_cast<int32_t>(detection.kind == VELLUM_FOUND_COOKIE
                                                ? QuarantineCookie(target.c_str())
                                                : QuarantineFile(target.c_str()));
  // Success needs both signs on disk, the original gone and a regular file at the target. A good
  // code with the original still there therefore goes to the failure part below.
  const bool original_there = host::Exists(path);
  const bool sealed_there = host::IsRegularFile(target);
  // A module that could not be unregistered still counts as quarantined once its file has moved;
  // the message mentions it.
  if ((code == VELLUM_ACTION_OK || code == VELLUM_ACTION_NOT_UNREGISTERED) && !original_there &&
      sealed_there) {
    outcome.done = true;
    outcome.quarantine_file = target;
    outcome.message = "quarantined " + path + " into " + target + " (catalogue entry " +
                      std::to_string(entry_id) + ")";
    if (code == VELLUM_ACTION_NOT_UNREGISTERED) {
      outcome.message += "; the module could not be unregistered first";
    }
    // The file has already moved, so a failed save leaves `done` true and is only told in the
    // message.
    if (!store.RecordAction(detection.id, "quarantined", target, &error)) {
      outcome.message += "; the detection state could not be saved (" + error + ")";
    }
    return outcome;
  }

  // The entry went in ahead of the move, so this shared failure path takes it out again. A
  // separate error text keeps the catalogue's trouble apart from the engine's.
  std::string drop_error;
  catalogue.Drop(entry_id, &drop_error);
  if (original_there) {
    // With a good code, ActionCodeText would end in "done" and contradict the message, so the text
    // says what the disk shows instead.
    outcome.message = "the engine could not quarantine " + path + " (" +
                      (code == VELLUM_ACTION_OK ? std::string("it is still there")
                                                : ActionCodeText(code)) +
                      "): left in place";
  } else {
    // The engine never loses the content: it is at the destination,
    // unsealed, or sealed in destination + ".ase".
    const std::string kept = sealed_there ? target : target + ".ase";
    outcome.message = "the engine could not seal " + path + " (" + ActionCodeText(code) +
                      "): its content is in " + kept;
  }
  return outcome;
}

// Removal keeps no copy, so it needs no catalogue entry. It selects the detection, calls the
// engine, and sets `done` only when the code is good and the path no longer exists.
ActionOutcome RemoveDetection(EngineSession& session, DetectionStore& store,
                              const StoredDetection& stored) {
  ActionOutcome outcome;
  const Detection& detection = stored.detection;
  const std::string path = detection.Path();
  outcome.message = RefusalBeforeAction(stored, "nothing removed");
  if (!outcome.message.empty()) return outcome;
  if (!session.SelectDetection(detection.id)) {
    outcome.message = "the engine has no detection " + std::to_string(detection.id) + ": " +
                      path + " left in place";
    return outcome;
  }
  // The leading :: names the global RemoveFile, apart from the host helper of the same name.
  const int32_t code = static_cast<int32_t>(
      detection.kind == VELLUM_FOUND_COOKIE ? RemoveCookie() : ::RemoveFile());
  if (code != VELLUM_ACTION_OK) {
    outcome.message = "the engine could not remove " + path + " (" + ActionCodeText(code) +
                      "): left in place";
    return outcome;
  }
  // The engine reports success whether or not the deletion worked.
  if (host::Exists(path)) {
    outcome.message = path + " could not be removed: it is still there (check its permissions " +
                      "and those of its folder)";
    return outcome;
  }
  // Set before the state is saved: the file is gone whatever happens to the record. The recorded
  // quarantine file is empty because there is nothing to restore from.
  outcome.done = true;
  outcome.message = "removed " + path;
  std::string error;
  if (!store.RecordAction(detection.id, "removed", "", &error)) {
    outcome.message += "; the detection state could not be saved (" + error + ")";
  }
  return outcome;
}

}  // namespace vellum::cli
