/*
 * Quarantines or removes one detection of the last scan and words the outcome. Registry traces and
 * cookie-store rows are handed to their own functions; files, cookie files and processes are
 * handled here. For these, RefusalBeforeAction checks that the recorded file is still the one on
 * disk, the detection is selected in the engine, the engine acts, and the disk is looked at again,
 * because the engine's code alone does not settle the result. A quarantine also writes a catalogue
 * entry before the engine acts, and a successful action is recorded in the detection store.
 */
#include "tools/vellum/actions/remedy_actions.h"

#include <ctime>
#include <utility>

#include "tools/vellum/actions/cookie_row_remedy.h"
#include "tools/vellum/actions/process_actions.h"
#include "tools/vellum/actions/registry_actions.h"
#include "tools/vellum/host/host_files.h"
#include "tools/vellum/output/detection_output.h"
#include "tools/vellum/store/data_folder.h"
#include "tools/vellum/store/quarantine_catalogue.h"
#include "vellum/vellum.h"

namespace vellum::cli {

// An action recorded by the command comes before the engine's automatic one. Each text starts with
// a space because it is appended straight after other words; "" means no earlier action is known.
std::string EarlierAction(const StoredDetection& stored) {
  if (stored.action == Action::kQuarantine) {
    return stored.quarantine_file.empty()
               ? " (quarantined earlier)"
               : " (quarantined earlier into " + stored.quarantine_file + ")";
  }
  if (stored.action == Action::kRemove) return " (removed earlier)";
  if (stored.detection.auto_status == 1) return " (quarantined automatically)";
  if (stored.detection.auto_status == 2) return " (removed automatically)";
  return "";
}

namespace {

// The same file as the one recorded: device and inode as the detection
// state keeps them (63 bits), size and modification time.
bool SameFile(const host::FileIdentity& now, const host::FileIdentity& recorded) {
  // Only the current values need the mask, as the recorded ones were stored without the top bit.
  // An inode of 0x8000000000000005 now becomes 5 and equals a recorded 5; unmasked, such a file
  // would look replaced at every check.
  return (now.device & INT64_MAX) == recorded.device &&
         (now.inode & INT64_MAX) == recorded.inode && now.size == recorded.size &&
         now.modified_ns == recorded.modified_ns;
}

// The checks before the engine touches the detected file: it is a file
// detection, the file is there, is a regular file and no link leads to it,
// it is still the very file the scan found, and the definitions of today
// still detect it. "" when it may go ahead, else the one-line reason ending
// in `what_stays` ("nothing quarantined").
std::string RefusalBeforeAction(EngineSession& session, const StoredDetection& stored,
                                const std::string& what_stays) {
  const Detection& detection = stored.detection;
  const std::string path = detection.Path();
  if (!detection.IsFile() && !IsProcessDetection(detection)) {
    return ShownPath(detection) + ": not a file: left in place";
  }
  if (!host::Exists(path)) {
    // An earlier action may explain the absence, as in "/tmp/a is not there any more (removed
    // earlier): nothing removed". This is the one refusal that uses `what_stays`; the others say
    // that the file was left in place.
    return path + " is not there any more" + EarlierAction(stored) + ": " + what_stays;
  }
  // The link named in the message may be a folder above the file, not the file itself.
  const std::string link = host::FirstLinkOnPath(path);
  if (!link.empty()) {
    return path + ": " + link +
           " is a symbolic link; the command does not act through links: " +
           "left in place";
  }
  if (!host::IsRegularFile(path)) return path + ": not a regular file: left in place";
  const std::string again =
      ": scan again (vellum scan) before acting on it; left in place";
  // Without a recorded identity nothing ties the path to what was scanned, so the action is
  // refused; the comparison below also relies on the value being there.
  if (!stored.identity) {
    return path + ": the last scan recorded no identity of the file" + again;
  }
  host::FileIdentity now;
  std::string error;
  if (!host::ReadIdentity(path, &now, &error)) return "cannot look at " + error + again;
  if (!SameFile(now, *stored.identity)) {
    return path +
           " is no longer the file the last scan found (it was replaced or changed "
           "since)" +
           again;
  }
  // A cookie is found by the cookie scan, not by a check of its file.
  if (detection.kind == VELLUM_FOUND_FILE_BY_DIGEST ||
      detection.kind == VELLUM_FOUND_FILE_BY_RULE) {
    // The identity check shows the file is unchanged, but the definitions or the trusted list may
    // have changed since the scan. Only a clear "found" lets the action go on; an error code is a
    // refusal too, with the code in the message.
    const int32_t check = session.CheckFile(path);
    if (check == VELLUM_CHECK_NOT_FOUND) {
      return path + " is not a threat by the current definitions (or is trusted now)" +
             again;
    }
    if (check != VELLUM_CHECK_FOUND) {
      return path + " could not be checked again (check code " + std::to_string(check) +
             ")" + again;
    }
  }
  return "";
}

// A destination for the sealed copy that nothing occupies, nor its ".ase"
// companion that the engine writes first.
std::string FreeQuarantineName(const std::string& folder, int64_t entry_id) {
  // The entry id gives the name: for id 7 the tries are 7.quarantine, 7-2.quarantine,
  // 7-3.quarantine and so on, until one is free together with its ".ase" name.
  const std::string stem = folder + host::Separator() + std::to_string(entry_id);
  std::string name = stem + ".quarantine";
  for (int number = 2; host::Exists(name) || host::Exists(name + ".ase"); ++number) {
    name = stem + "-" + std::to_string(number) + ".quarantine";
  }
  return name;
}

// Where the quarantine file goes (see PrepareQuarantine); false with
// `*message`.
bool ChooseQuarantineTarget(const QuarantineCatalogue& catalogue,
                            const std::string& destination,
                            const std::string& quarantine_folder, const std::string& what,
                            std::string* target, std::string* message) {
  std::string error;
  // The catalogue's own folder is made first, even when the quarantine file itself goes elsewhere
  // through `destination` or `quarantine_folder`.
  if (!host::MakeDirectories(catalogue.Folder(), &error)) {
    *message = "the quarantine folder cannot be made (" + error + "): " + what +
               " left in place";
    return false;
  }
  if (!destination.empty()) {
    *target = host::AbsolutePath(destination);
    const std::string folder = host::FolderOf(*target);
    // An existing file is refused rather than replaced, since it could be an earlier quarantine
    // file that is the last copy of its content.
    if (host::Exists(*target)) {
      *message =
          *target + " exists already; --to needs a new file: " + what + " left in place";
      return false;
    }
    if (host::Exists(*target + ".ase")) {
      *message = *target + ".ase exists already and the quarantine writes it first; " +
                 "choose another --to file: " + what + " left in place";
      return false;
    }
    // A --to folder has to exist already, whereas `quarantine_folder` is created below when
    // missing. An empty folder part is let through.
    if (!folder.empty() && !host::IsDirectory(folder)) {
      *message = folder + ": no such folder for --to: " + what + " left in place";
      return false;
    }
    return true;
  }
  // Reached only without --to: the given quarantine folder comes first, then the catalogue's own.
  const std::string folder = quarantine_folder.empty()
                                 ? catalogue.Folder()
                                 : host::AbsolutePath(quarantine_folder);
  if (!host::MakeDirectories(folder, &error)) {
    *message = "the quarantine folder cannot be made (" + error + "): " + what +
               " left in place";
    return false;
  }
  *target = FreeQuarantineName(folder, catalogue.NextId());
  return true;
}

}  // namespace

// Does the steps that come before a catalogue entry can be added: loads the catalogue, picks the
// target and selects the detection. The load comes first because the target's name is built from
// the catalogue's next id. It fills the target, threats, definitions version, time, kind and id;
// the caller adds what is particular to its item, such as facts, digest and original path, and
// then calls Add. On false, `*message` holds the reason and nothing has been quarantined.
bool PrepareQuarantine(EngineSession& session, QuarantineCatalogue* catalogue,
                       const Detection& detection, const std::string& destination,
                       const std::string& quarantine_folder, const std::string& what,
                       CatalogueEntry* entry, std::string* message) {
  std::string error;
  if (!catalogue->Load(&error)) {
    *message = error + "; " + what + " left in place";
    return false;
  }
  if (!ChooseQuarantineTarget(*catalogue, destination, quarantine_folder, what,
                              &entry->quarantine_file, message)) {
    return false;
  }
  // The engine's quarantine and remove calls take no detection id; they act on the selected one.
  // Nothing between this call and the action may change the selection or the engine's list.
  if (!session.SelectDetection(detection.id)) {
    *message = "the engine has no detection " + std::to_string(detection.id) + ": " +
               what + " left in place";
    return false;
  }
  entry->threats = detection.threats;
  entry->definitions_version = session.DefinitionsVersion();
  // Seconds, as std::time gives them.
  entry->quarantined_at = static_cast<int64_t>(std::time(nullptr));
  entry->detection_kind = detection.kind;
  entry->detection_id = detection.id;
  return true;
}

// The number always leads the text, so a code can be looked up whatever its wording: 32 gives
// "code 32: the file is in use", and an unlisted 9999 gives "code 9999: system error 9999". The
// engine's named codes and plain system numbers share one switch, so a new case must not repeat a
// value already listed; the compiler rejects duplicates.
std::string ActionCodeText(int32_t code) {
  std::string text = "code " + std::to_string(code);
  switch (code) {
    case VELLUM_ACTION_OK:
      return text + ": done";
    // 2, 3 and 5 are also the system's codes for a missing file, a missing
    // path and a refused access, which the engine passes on from a move; the
    // command has checked its own preconditions, so the system's meaning is
    // the likely one.
    case 2:
      return text + ": the file or the detection was not found";
    case 3:
      return text + ": the path was not found";
    case VELLUM_ACTION_NOT_READY:
      return text + ": the engine is not ready";
    case 5:
      return text + ": access denied, or a symbolic link on the way";
    case VELLUM_ACTION_NO_QUARANTINE_FILE:
      return text + ": the quarantine file cannot be opened";
    case VELLUM_ACTION_MOVED_BACK:
      return text + ": the file could not be deleted after sealing and was moved back";
    case VELLUM_ACTION_NOT_UNREGISTERED:
      return text + ": the module could not be unregistered";
    case VELLUM_ACTION_SEAL_FAILED:
      return text + ": the sealed copy could not be written";
    case VELLUM_ACTION_UNSEAL_FAILED:
      return text +
             ": the quarantine file could not be unsealed (damaged, or the target " +
             "cannot be written)";
    case 8:
      return text + ": not enough memory";
    case 17:
      return text + ": the destination is on another volume";
    case 19:
      return text + ": the disk is write-protected (read-only)";
    case 30:
      return text + ": a read or write of the disk failed";
    case 32:
      return text + ": the file is in use";
    case 39:
    case 112:
      return text + ": no space left on the disk";
    case 80:
    case 183:
      return text + ": the destination exists already";
    case 87:
      return text +
             ": an invalid argument (for a quarantine file of cookie-store rows: the " +
             "path is not their store; `vellum restore ID` puts them back)";
    case 170:
      return text + ": busy (the registry refuses changes now)";
    case 206:
      return text + ": a name is too long";
    case 1921:
      return text + ": too many symbolic links on the way";
    default:
      return text + ": system error " + std::to_string(code);
  }
}

// Registry kinds and cookie rows leave first, as the file checks below do not fit them. For the
// rest the order matters: check the file, read its facts and digest, prepare and add the catalogue
// entry, let the engine act, then judge by what is on disk. Up to the engine call, each failure
// returns with the file untouched.
ActionOutcome QuarantineDetection(EngineSession& session, const std::string& data_folder,
                                  DetectionStore& store, const StoredDetection& stored,
                                  const std::string& destination,
                                  const std::string& quarantine_folder) {
  if (IsRegistryKind(stored.detection.kind)) {
    return QuarantineRegistryDetection(session, data_folder, store, stored, destination,
                                       quarantine_folder);
  }
  if (stored.detection.cookie_row) {
    return QuarantineCookieRowDetection(session, data_folder, store, stored, destination,
                                        quarantine_folder);
  }
  ActionOutcome outcome;
  const Detection& detection = stored.detection;
  const std::string path = detection.Path();
  outcome.message = RefusalBeforeAction(session, stored, "nothing quarantined");
  if (!outcome.message.empty()) return outcome;

  CatalogueEntry entry;
  std::string error;
  // Facts and digest have to be read while the file is still in its place; after the engine has
  // acted there is no original left to read.
  if (!host::ReadFacts(path, &entry.facts, &error)) {
    outcome.message = "cannot read " + error + ": left in place";
    return outcome;
  }
  entry.md5 = host::DigestOfFile(path, &error);
  // An empty digest is the sign of a failed read, with the reason in `error`.
  if (entry.md5.empty()) {
    outcome.message = "cannot read " + error + ": left in place";
    return outcome;
  }

  QuarantineCatalogue catalogue(data_folder);
  if (!PrepareQuarantine(session, &catalogue, detection, destination, quarantine_folder,
                         path, &entry, &outcome.message)) {
    return outcome;
  }
  const std::string target = entry.quarantine_file;
  entry.original_path = host::AbsolutePath(path);
  // The entry is written before the file moves, so that a quarantine file
  // never exists without the facts its restore checks.
  int64_t entry_id = 0;
  // If the entry cannot be written the engine is not called, so the file stays where it is.
  if (!catalogue.Add(entry, &entry_id, &error)) {
    outcome.message = error + ": " + path + " left in place";
    return outcome;
  }

  // All three calls act on the detection PrepareQuarantine selected and write to the same target.
  // The process test comes first, so a process detection takes that branch whatever its kind.
  const int32_t code = IsProcessDetection(detection) ? QuarantineProcess(target)
                       : detection.kind == VELLUM_FOUND_COOKIE
                           ? EngineSession::QuarantineCookie(target)
                           : EngineSession::QuarantineFile(target);
  // Both facts are read right after the engine's call, and everything below rests on them: they
  // decide success, whether the entry is dropped and where the content is said to be.
  const bool original_there = host::Exists(path);
  const bool sealed_there = host::IsRegularFile(target);
  // Success needs an accepting code, the original gone and a regular file at the target.
  // VELLUM_ACTION_OK with the original still there is a failure, while
  // VELLUM_ACTION_NOT_UNREGISTERED with the file gone and sealed is done, with a note added.
  if ((code == VELLUM_ACTION_OK || code == VELLUM_ACTION_NOT_UNREGISTERED) &&
      !original_there && sealed_there) {
    outcome.done = true;
    outcome.quarantine_file = target;
    outcome.entry_id = entry_id;
    outcome.message = "quarantined " + path + " into " + target + " (catalogue entry " +
                      std::to_string(entry_id) + ")";
    if (IsProcessDetection(detection))
      outcome.message = StoppedText(detection) + "; " + outcome.message;
    if (code == VELLUM_ACTION_NOT_UNREGISTERED) {
      outcome.message += "; the module could not be unregistered first";
    }
    // The quarantine has already happened, so a state that cannot be saved lengthens the message
    // but leaves `done` true.
    if (!store.RecordAction(detection.id, Action::kQuarantine, target, &error)) {
      outcome.message += "; the detection state could not be saved (" + error + ")";
    }
    return outcome;
  }

  // The entry goes only when the file is back in its place: otherwise it is
  // the way back to the content.
  std::string drop_error;
  if (original_there) catalogue.Drop(entry_id, &drop_error);
  // The engine's code may hide the cause (a sealed copy that could not be
  // written): what a write in the quarantine folder says now.
  std::string cause = WhyFolderCannotBeWritten(host::FolderOf(target));
  if (!cause.empty()) cause = "; " + cause;
  // Empty for detections that are not processes, which then get the general wording below.
  const std::optional<std::string> not_stopped =
      IsProcessDetection(detection) ? NotStoppedText(detection, code) : std::nullopt;
  if (original_there && not_stopped) {
    outcome.message = *not_stopped;
  } else if (original_there) {
    // For VELLUM_ACTION_OK the code's own text would read "done", which contradicts a failure, so
    // the message says that the file is still there.
    outcome.message = "the engine could not quarantine " + path + " (" +
                      (code == VELLUM_ACTION_OK ? std::string("it is still there")
                                                : ActionCodeText(code)) +
                      cause + "): left in place";
  } else {
    // The engine never loses the content: it is at the destination,
    // unsealed, or sealed in destination + ".ase".
    const std::string kept = sealed_there ? target : target + ".ase";
    // The catalogue entry was kept in this case, which is why the message can give its id to
    // `vellum restore`.
    outcome.message = "the engine could not seal " + path + " (" + ActionCodeText(code) +
                      cause + "): its content is in " + kept + "; `vellum restore " +
                      std::to_string(entry_id) + "` brings it back";
  }
  return outcome;
}

// Makes the same checks as a quarantine but writes no catalogue entry and keeps no copy, so this
// command has nothing to restore from afterwards. `done` is set only once the path is seen to be
// gone.
ActionOutcome RemoveDetection(EngineSession& session, DetectionStore& store,
                              const StoredDetection& stored) {
  if (IsRegistryKind(stored.detection.kind))
    return RemoveRegistryDetection(session, store, stored);
  if (stored.detection.cookie_row)
    return RemoveCookieRowDetection(session, store, stored);
  ActionOutcome outcome;
  const Detection& detection = stored.detection;
  const std::string path = detection.Path();
  outcome.message = RefusalBeforeAction(session, stored, "nothing removed");
  if (!outcome.message.empty()) return outcome;
  // Selected after the checks and just before the action, because the remove calls below name no
  // detection and act on the selected one.
  if (!session.SelectDetection(detection.id)) {
    outcome.message = "the engine has no detection " + std::to_string(detection.id) +
                      ": " + path + " left in place";
    return outcome;
  }
  const bool process = IsProcessDetection(detection);
  const int32_t code = process ? RemoveProcess()
                       : detection.kind == VELLUM_FOUND_COOKIE
                           ? EngineSession::RemoveCookie()
                           : EngineSession::RemoveFile();
  // A process that was not stopped is told first, in its own words, before the general reading of
  // the code.
  if (process && NotStoppedText(detection, code)) {
    outcome.message = *NotStoppedText(detection, code);
    return outcome;
  }
  // A module that could not be unregistered is tolerated only for a process; for a file or a
  // cookie the same code is a failure.
  if (code != VELLUM_ACTION_OK && !(process && code == VELLUM_ACTION_NOT_UNREGISTERED)) {
    outcome.message = "the engine could not remove " + path + " (" +
                      ActionCodeText(code) + "): left in place";
    return outcome;
  }
  // The engine reports success whether or not the deletion worked.
  if (host::Exists(path)) {
    outcome.message = path +
                      " could not be removed: it is still there (check its permissions " +
                      "and those of its folder)";
    // The two halves can differ: the process was stopped although its file stayed, and the message
    // tells both while `done` remains false.
    if (process) outcome.message = StoppedText(detection) + ", but " + outcome.message;
    return outcome;
  }
  outcome.done = true;
  outcome.message = "removed " + path;
  if (process) outcome.message = StoppedText(detection) + "; " + outcome.message;
  std::string error;
  // The file name is empty because a removal leaves no quarantine file. As with a quarantine, a
  // failed save is only added to the message, since the file is already gone.
  if (!store.RecordAction(detection.id, Action::kRemove, "", &error)) {
    outcome.message += "; the detection state could not be saved (" + error + ")";
  }
  return outcome;
}

}  // namespace vellum::cli
