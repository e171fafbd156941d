// The remediation subcommands: quarantine ID...|all [--to FILE], remove
// ID...|all, restore ID...|all [--force], restore QUARANTINE_FILE PATH
// [--force], quarantined. Several ids are acted on one by one, each as
// alone, then one summary line.
// Files, cookies and processes go through remedy_actions.h and
// safe_restore.h, registry traces through registry_actions.h, rows of a
// browser's cookie store through cookie_row_remedy.h.
#include <algorithm>
#include <memory>
#include <optional>

#include "tools/vellum/actions/cookie_row_remedy.h"
#include "tools/vellum/actions/process_actions.h"
#include "tools/vellum/actions/registry_actions.h"
#include "tools/vellum/actions/registry_recheck.h"
#include "tools/vellum/actions/remedy_actions.h"
#include "tools/vellum/actions/safe_restore.h"
#include "tools/vellum/commands/commands.h"
#include "tools/vellum/fields/action.h"
#include "tools/vellum/fields/exit_codes.h"
#include "tools/vellum/fields/number_text.h"
#include "tools/vellum/host/host_files.h"
#include "tools/vellum/output/detection_output.h"
#include "tools/vellum/output/json_lines.h"
#include "tools/vellum/store/detection_store.h"
#include "tools/vellum/store/quarantine_catalogue.h"
#include "tools/vellum/store/registry_in_use.h"
#include "vellum/vellum.h"

namespace vellum::cli {

namespace {

// What the remediation subcommands were given on the command line.
struct RemedyArguments {
  std::vector<std::string> operands;
  std::optional<std::string> to;  // quarantine --to FILE
  bool force = false;             // restore --force
};

// The ids a quarantine, remove or restore was given: numbers from 1 to
// `largest`, each once (in the order given), or the one word "all". On a
// usage error it is printed, `*exit_code` set and false returned; nothing
// is acted on then.
struct GivenIds {
  bool all = false;
  std::vector<long long> ids;
};

bool ParseIds(const CommandContext& context, const std::string& name,
              const std::vector<std::string>& operands, long long largest,
              const std::string& not_an_id, GivenIds* given, int* exit_code) {
  for (const std::string& text : operands) {
    if (text == "all") {
      if (operands.size() != 1) {
        *exit_code = context.Usage(name + ": all stands alone: give either ids or all");
        return false;
      }
      given->all = true;
      return true;
    }
    long long id = 0;
    if (!ParseNumber(text, 1, largest, &id)) {
      *exit_code = context.Usage(name + ": '" + text + "' " + not_an_id);
      return false;
    }
    if (std::find(given->ids.begin(), given->ids.end(), id) == given->ids.end()) {
      given->ids.push_back(id);
    }
  }
  return true;
}

// What an action on several items did: counted from each one's exit code
// (0 done, 1 done and still a threat, 2 not done); the worst is the
// command's.
struct Tally {
  int64_t done = 0;
  int64_t failed = 0;
  int64_t threats = 0;
  int exit_code = kExitClean;

  void Add(int code) {
    if (code == kExitError) {
      ++failed;
    } else {
      ++done;
      if (code == kExitFound) ++threats;
    }
    exit_code = std::max(exit_code, code);
  }
};

// The one line after several actions: "2 of 3 detections quarantined, 1
// not (see the errors above)", or an "actions" object with --json.
void ShowTally(const CommandContext& context, Action action, const Tally& tally) {
  const int64_t requested = tally.done + tally.failed;
  if (context.json) {
    JsonObject object = JsonLine("actions");
    object["action"] = ActionName(action);
    object["requested"] = requested;
    object["done"] = tally.done;
    object["failed"] = tally.failed;
    if (action == Action::kRestore) object["threats"] = tally.threats;
    object["exit_code"] = tally.exit_code;
    WriteJsonLine(context.out, object);
    return;
  }
  const bool restore = action == Action::kRestore;
  std::string line = std::to_string(tally.done) + " of " + std::to_string(requested) +
                     (restore          ? requested == 1 ? " catalogue entry restored"
                                                        : " catalogue entries restored"
                      : requested == 1 ? " detection "
                                       : " detections ");
  if (!restore) line += DoneText(action);
  if (tally.threats > 0) line += ", " + std::to_string(tally.threats) + " still a threat";
  if (tally.failed > 0)
    line += ", " + std::to_string(tally.failed) + " not (see the errors above)";
  std::fprintf(context.out, "%s\n", line.c_str());
}

// Finds saved detection `id` (an id from `vellum list`). On failure the
// error is printed and `*exit_code` set.
const StoredDetection* FindDetection(const CommandContext& context, long long id,
                                     const std::vector<StoredDetection>& detections,
                                     int* exit_code) {
  for (const StoredDetection& stored : detections) {
    if (stored.detection.id == id) return &stored;
  }
  *exit_code = context.Fail(
      "no saved detection has id " + std::to_string(id) +
      (detections.empty()
           ? std::string("; nothing was found by the last scan")
           : "; `vellum list` shows the " + std::to_string(detections.size()) +
                 " saved detection" + (detections.size() == 1 ? "" : "s")));
  return nullptr;
}

// Prints what an action on a detection did: a line on standard output when
// it was done, an error line otherwise; with --json also the detection's
// object with the outcome. The exit code.
int ShowAction(const CommandContext& context, StoredDetection stored, Action action,
               const ActionOutcome& outcome) {
  if (outcome.done) {
    stored.action = action;
    stored.quarantine_file = outcome.quarantine_file;
  }
  if (context.json) {
    const ShownAction taken{action, outcome};
    JsonObject object = DetectionObject(stored, &taken);
    if (outcome.entry_id) object["catalogue_entry"] = *outcome.entry_id;
    WriteJsonLine(context.out, object);
  } else if (outcome.done) {
    std::fprintf(context.out, "%s\n", PrintableText(outcome.message).c_str());
  }
  if (!outcome.done) return context.Fail(PrintableText(outcome.message));
  return kExitClean;
}

// quarantine or remove of one saved detection, as the single action does
// it; the exit code.
int ActOnDetection(const CommandContext& context, EngineSession& session,
                   DetectionStore& store, const StoredDetection& stored, Action action,
                   const std::string& destination) {
  if (action == Action::kRemove) {
    return ShowAction(context, stored, action, RemoveDetection(session, store, stored));
  }
  const ActionOutcome outcome =
      QuarantineDetection(session, context.data_folder, store, stored, destination, "");
  return ShowAction(context, stored, action, outcome);
}

int RunDetectionAction(const CommandContext& context, const RemedyArguments& given,
                       Action action) {
  int exit_code = kExitError;
  const std::string name = ActionName(action);
  if (given.operands.empty()) {
    return context.Usage(
        name + " needs a detection id (the number `vellum list` shows), several, or all");
  }
  GivenIds ids;
  if (!ParseIds(context, name, given.operands, INT32_MAX,
                "is not a detection id (the number `vellum list` shows)", &ids,
                &exit_code)) {
    return exit_code;
  }
  const std::string destination = given.to.value_or("");
  if (given.to && destination.empty()) return context.Usage("--to needs a file");
  if (given.to && (ids.all || ids.ids.size() != 1)) {
    return context.Usage("--to goes with one detection id");
  }

  // A registry trace is acted on in the registry Wine's rule names when no
  // --wine-prefix is given, as the scan found it.
  UseWinesRegistryRule(context.wine_prefix);
  std::unique_ptr<EngineSession> session = context.OpenEngine(true);
  if (session == nullptr) return kExitError;
  if (const std::string unread =
          context.wine_prefix.empty() ? "" : UnreadRegistryText(*session);
      !unread.empty()) {
    return context.Fail(unread);
  }
  DetectionStore store(context.data_folder);
  std::vector<StoredDetection> detections;
  std::string error;
  if (!store.Load(*session, &detections, &error)) return context.Fail(error);
  // all: the detections of the last scan that nothing has quarantined or
  // removed since.
  if (ids.all) {
    for (const StoredDetection& stored : detections) {
      if (EarlierAction(stored).empty()) ids.ids.push_back(stored.detection.id);
    }
    if (ids.ids.empty()) {
      if (context.json) {
        ShowTally(context, action, Tally());
      } else {
        std::fprintf(
            context.out, "%s\n",
            detections.empty()
                ? "nothing to act on: the last scan found nothing"
                : "nothing to act on: every detection of the last scan is quarantined "
                  "or removed already");
      }
      return kExitClean;
    }
  }
  Tally tally;
  for (const long long id : ids.ids) {
    const StoredDetection* stored = FindDetection(context, id, detections, &exit_code);
    tally.Add(stored == nullptr ? exit_code
                                : ActOnDetection(context, *session, store, *stored,
                                                 action, destination));
  }
  if (ids.all || ids.ids.size() > 1) ShowTally(context, action, tally);
  return tally.exit_code;
}

void Warn(const CommandContext& context, const std::string& message) {
  std::fprintf(context.err, "%s: warning: %s\n", context.program.c_str(),
               PrintableText(message).c_str());
}

// "a, b, c".
std::string ThreatList(const std::vector<std::string>& threats) {
  std::string list;
  for (const std::string& threat : threats) list += (list.empty() ? "" : ", ") + threat;
  return list;
}

// A registry entry's trace for JSON: {"root":"80000001", "name":"...",
// "wine_prefix":"/home/me/.wine" or null}.
JsonObject RegistryObject(const CatalogueEntry& entry) {
  JsonObject object = JsonObject::object();
  object["root"] = entry.registry->root_text;
  object["name"] = entry.registry->name;
  object["wine_prefix"] = entry.registry->registry.empty()
                              ? JsonObject()
                              : JsonObject(entry.registry->registry);
  return object;
}

// Records "restored" for the detection the entry came from, when the saved
// detection of that id is still the one (a later scan renumbers them).
void RecordRestored(const CommandContext& context, EngineSession& session,
                    const CatalogueEntry& entry) {
  DetectionStore store(context.data_folder);
  std::vector<StoredDetection> detections;
  std::string error;
  if (!store.Load(session, &detections, &error)) return;
  for (const StoredDetection& stored : detections) {
    const Detection& detection = stored.detection;
    const bool same = entry.registry
                          ? detection.location == entry.registry->root_text &&
                                detection.name == entry.registry->name
                          : host::AbsolutePath(detection.Path()) == entry.original_path;
    if (detection.id == entry.detection_id && detection.kind == entry.detection_kind &&
        same) {
      if (!store.RecordAction(stored.detection.id, Action::kRestore, "", &error)) {
        Warn(context, "the detection state could not be saved (" + error + ")");
      }
      return;
    }
  }
}

// A cookie entry's rows for JSON: {"store", "host", "name", "browser",
// "profile"}, as a detection's cookie object.
JsonObject CookieObject(const CatalogueEntry& entry) {
  JsonObject object = JsonObject::object();
  object["store"] = entry.original_path;
  object["host"] = entry.cookie->host;
  object["name"] = entry.cookie->name;
  object["browser"] = entry.cookie->browser;
  object["profile"] = entry.cookie->profile;
  return object;
}

// What the restore of a registry trace or of cookie rows did, once done.
struct TraceRestored {
  std::string message;  // "restored ..."
  std::string shown;    // the item, for "... is still a threat"
  bool checked = false;
  bool threat = false;
  std::vector<std::string> threats;
  std::vector<std::string> warnings;
};

// Drops the entry of a trace or rows put back, records it and shows it;
// exit 1 while it is a threat by the definitions of today, as for a file.
int FinishTraceRestore(const CommandContext& context, EngineSession& session,
                       QuarantineCatalogue& catalogue, const CatalogueEntry& entry,
                       TraceRestored restored) {
  std::string error;
  if (!catalogue.Drop(entry.id, &error)) restored.warnings.push_back(error);
  RecordRestored(context, session, entry);
  if (context.json) {
    JsonObject object = JsonLine("restored");
    object["catalogue_entry"] = entry.id;
    object["path"] = entry.original_path;
    object["quarantine_file"] = entry.quarantine_file;
    object["digest_checked"] = false;
    object["checked"] = restored.checked;
    object["threat"] = restored.threat;
    object["threats"] = restored.threats;
    object["warnings"] = restored.warnings;
    if (entry.registry) object["registry"] = RegistryObject(entry);
    if (entry.cookie) object["cookie"] = CookieObject(entry);
    WriteJsonLine(context.out, object);
  } else {
    std::fprintf(context.out, "%s (catalogue entry %lld)\n",
                 PrintableText(restored.message).c_str(),
                 static_cast<long long>(entry.id));
    if (restored.threat) {
      const std::string threats = ThreatList(restored.threats);
      std::fprintf(context.out, "%s is still a threat by the current definitions: %s\n",
                   PrintableText(restored.shown).c_str(),
                   PrintableText(threats.empty() ? "unnamed" : threats).c_str());
    } else if (restored.checked) {
      std::fprintf(context.out, "%s is not a threat by the current definitions\n",
                   PrintableText(restored.shown).c_str());
    }
  }
  for (const std::string& warning : restored.warnings) Warn(context, warning);
  return restored.threat ? kExitFound : kExitClean;
}

// restore ID of a registry entry: the trace back in the registry, checked
// there by a scan; the entry dropped once it is back. It is a threat by the
// definitions of today (the scan found it).
int RestoreRegistryCommand(const CommandContext& context, EngineSession& session,
                           QuarantineCatalogue& catalogue, const CatalogueEntry& entry,
                           bool force) {
  DetectionStore store(context.data_folder);
  const RegistryRestoreOutcome outcome =
      RestoreRegistryEntry(session, store.ListPath(), catalogue.Folder(), entry, force);
  if (!outcome.done) return context.Fail(PrintableText(outcome.message));
  return FinishTraceRestore(context, session, catalogue, entry,
                            {outcome.message, entry.original_path, true, true,
                             outcome.threats, outcome.warnings});
}

// restore ID of a cookie entry: the rows back in their store, looked for
// there by a cookie scan; the entry dropped once they are back.
int RestoreCookieCommand(const CommandContext& context, EngineSession& session,
                         QuarantineCatalogue& catalogue, const CatalogueEntry& entry,
                         bool force) {
  const CookieRestoreOutcome outcome = RestoreCookieEntry(
      session, DetectionStore(context.data_folder).ListPath(), entry, force);
  if (!outcome.done) return context.Fail(PrintableText(outcome.message));
  return FinishTraceRestore(
      context, session, catalogue, entry,
      {outcome.message, "the cookie " + entry.cookie->name + " of " + entry.cookie->host,
       outcome.checked, outcome.threat, outcome.threats, outcome.warnings});
}

// What a scan says of a restored item now, judged by its kind: a cookie by
// the cookie scan, a file (a program's too) by the file check.
struct RestoredVerdict {
  bool checked = false;  // the check ran and answered
  bool threat = false;
  std::vector<std::string> threats;
  std::string warning;  // why it could not be checked
};

RestoredVerdict JudgeRestored(const CommandContext& context, EngineSession& session,
                              int32_t kind, const std::string& target) {
  RestoredVerdict verdict;
  if (kind == VELLUM_FOUND_COOKIE) {
    const TraceCheck check =
        CheckCookie(session, DetectionStore(context.data_folder).ListPath(),
                    host::AbsolutePath(target));
    if (!check.ran) {
      verdict.warning = target + " could not be checked again (" + check.error +
                        "); scan it with `vellum scan --cookies`";
      return verdict;
    }
    verdict.checked = true;
    verdict.threat = check.there;
    verdict.threats = check.threats;
    return verdict;
  }
  const size_t known = session.Detections().size();
  const int32_t check = session.CheckFile(target);
  if (check == VELLUM_CHECK_FOUND) {
    const std::vector<Detection> detections = session.Detections();
    for (size_t i = known; i < detections.size(); ++i) {
      for (const std::string& threat : detections[i].threats) {
        if (std::find(verdict.threats.begin(), verdict.threats.end(), threat) ==
            verdict.threats.end()) {
          verdict.threats.push_back(threat);
        }
      }
    }
  } else if (check != VELLUM_CHECK_NOT_FOUND) {
    verdict.warning = target + " could not be checked again (check code " +
                      std::to_string(check) + "); scan it with `vellum scan`";
    return verdict;
  }
  verdict.checked = true;
  verdict.threat = check == VELLUM_CHECK_FOUND;
  return verdict;
}

// restore of one catalogue entry ({ID}) or of a quarantine file to a path
// ({QUARANTINE_FILE, PATH}), checked already as operands; the exit code.
int RestoreOne(const CommandContext& context, EngineSession& session,
               const std::vector<std::string>& operands, bool force) {
  long long id = 0;
  if (operands.size() == 1) ParseNumber(operands[0], 1, INT64_MAX, &id);
  QuarantineCatalogue catalogue(context.data_folder);
  std::string error;
  if (!catalogue.Load(&error)) return context.Fail(error);
  RestoreRequest request;
  request.force = force;
  request.work_folder = catalogue.Folder();
  request.data_folder = context.data_folder;
  for (const CatalogueEntry& known : catalogue.Entries()) {
    request.quarantine_files.push_back(known.quarantine_file);
  }
  std::optional<CatalogueEntry> entry;
  if (operands.size() == 1) {
    const CatalogueEntry* found = catalogue.Find(id);
    if (found == nullptr) {
      return context.Fail("no catalogue entry " + operands[0] +
                          "; `vellum quarantined` lists the quarantined files");
    }
    entry = *found;
    request.quarantine_file = entry->quarantine_file;
    request.target = entry->original_path;
  } else {
    request.quarantine_file = operands[0];
    request.target = operands[1];
    if (const CatalogueEntry* found = catalogue.FindByQuarantineFile(operands[0])) {
      entry = *found;
    }
    if (entry && entry->registry) {
      return context.Fail(operands[0] + " holds the registry trace " +
                          entry->original_path + ", not a file: `vellum restore " +
                          std::to_string(entry->id) + "` puts it back in the registry");
    }
    if (entry && entry->cookie) {
      return context.Fail(operands[0] + " holds rows of the cookie store " +
                          entry->original_path + ", not a file: `vellum restore " +
                          std::to_string(entry->id) + "` puts them back into that store");
    }
  }
  if (entry && entry->cookie) {
    return RestoreCookieCommand(context, session, catalogue, *entry, force);
  }
  if (entry && entry->registry) {
    return RestoreRegistryCommand(context, session, catalogue, *entry, force);
  }
  if (entry) request.entry = &*entry;

  const RestoreOutcome outcome = RestoreSafely(request);
  if (!outcome.done) return context.Fail(PrintableText(outcome.message));

  std::vector<std::string> warnings = outcome.warnings;
  if (entry) {
    if (!catalogue.Drop(entry->id, &error)) warnings.push_back(error);
    if (!outcome.never_moved) RecordRestored(context, session, *entry);
  }

  const RestoredVerdict verdict =
      JudgeRestored(context, session, entry ? entry->detection_kind : -1, outcome.target);
  if (!verdict.warning.empty()) warnings.push_back(verdict.warning);
  const std::string threat_list = ThreatList(verdict.threats);
  const bool threat = verdict.threat;

  if (context.json) {
    JsonObject object = JsonLine("restored");
    object["catalogue_entry"] = entry ? JsonObject(entry->id) : JsonObject();
    object["path"] = outcome.target;
    object["quarantine_file"] = host::AbsolutePath(request.quarantine_file);
    object["digest_checked"] = entry.has_value();
    object["checked"] = verdict.checked;
    object["threat"] = threat;
    object["threats"] = verdict.threats;
    object["warnings"] = warnings;
    WriteJsonLine(context.out, object);
  } else {
    std::string message = outcome.message;
    if (outcome.never_moved) message += "; catalogue entry dropped";
    if (entry && entry->detection_kind == VELLUM_FOUND_PROCESS)
      message += RestoredProgramNote();
    message += entry ? " (catalogue entry " + std::to_string(entry->id) + ")"
                     : std::string(
                           " (not in the quarantine catalogue: restored without the "
                           "digest check)");
    std::fprintf(context.out, "%s\n", PrintableText(message).c_str());
    if (threat) {
      std::fprintf(context.out, "%s is still a threat by the current definitions: %s\n",
                   PrintableText(outcome.target).c_str(),
                   PrintableText(threat_list.empty() ? "unnamed" : threat_list).c_str());
    } else if (verdict.checked) {
      std::fprintf(context.out, "%s is not a threat by the current definitions\n",
                   PrintableText(outcome.target).c_str());
    }
  }
  for (const std::string& warning : warnings) Warn(context, warning);
  return threat ? kExitFound : kExitClean;
}

int RunRestore(const CommandContext& context, const RemedyArguments& given) {
  const std::vector<std::string>& operands = given.operands;
  if (operands.empty()) {
    return context.Usage(
        "restore needs a catalogue entry id (see `vellum quarantined`), several, all, or "
        "a "
        "quarantine file and the path to restore it to");
  }
  // Operands that are all numbers (or hold the word all) are entry ids;
  // two others are a quarantine file and its path (./all names a file).
  const bool file_and_path =
      operands.size() == 2 &&
      std::none_of(operands.begin(), operands.end(),
                   [](const std::string& text) { return text == "all"; }) &&
      !std::all_of(operands.begin(), operands.end(), [](const std::string& text) {
        long long id = 0;
        return ParseNumber(text, 1, INT64_MAX, &id);
      });
  GivenIds ids;
  int exit_code = kExitError;
  if (file_and_path) {
    if (operands[0].empty() || operands[1].empty()) {
      return context.Usage("restore: the quarantine file and the path must not be empty");
    }
  } else if (!ParseIds(
                 context, ActionName(Action::kRestore), operands, INT64_MAX,
                 "is not a catalogue entry id (see `vellum quarantined`); to restore a "
                 "quarantine file, give it and the path to restore it to",
                 &ids, &exit_code)) {
    return exit_code;
  }

  // The catalogue is read and written back under the data folder's lock,
  // which the engine session holds: an entry another command adds
  // meanwhile is never lost.
  UseWinesRegistryRule(context.wine_prefix);
  std::unique_ptr<EngineSession> session = context.OpenEngine(true);
  if (session == nullptr) return kExitError;
  if (const std::string unread =
          context.wine_prefix.empty() ? "" : UnreadRegistryText(*session);
      !unread.empty()) {
    return context.Fail(unread);
  }
  if (file_and_path) return RestoreOne(context, *session, operands, given.force);
  // all: every entry of the catalogue, as `vellum quarantined` lists them.
  if (ids.all) {
    QuarantineCatalogue catalogue(context.data_folder);
    std::string error;
    if (!catalogue.Load(&error)) return context.Fail(error);
    for (const CatalogueEntry& entry : catalogue.Entries()) ids.ids.push_back(entry.id);
    if (ids.ids.empty()) {
      if (context.json) {
        ShowTally(context, Action::kRestore, Tally());
      } else {
        std::fprintf(context.out, "nothing is in quarantine\n");
      }
      return kExitClean;
    }
  }
  Tally tally;
  for (const long long id : ids.ids) {
    tally.Add(RestoreOne(context, *session, {std::to_string(id)}, given.force));
  }
  if (ids.all || ids.ids.size() > 1) ShowTally(context, Action::kRestore, tally);
  return tally.exit_code;
}

int RunQuarantined(const CommandContext& context, const RemedyArguments& given) {
  if (!given.operands.empty()) {
    return context.Usage("quarantined takes no arguments");
  }
  QuarantineCatalogue catalogue(context.data_folder);
  std::string error;
  if (!catalogue.Load(&error)) return context.Fail(error);
  if (catalogue.Entries().empty() && !context.json) {
    std::fprintf(context.out, "nothing is in quarantine\n");
  }
  for (const CatalogueEntry& entry : catalogue.Entries()) {
    // A registry or cookie quarantine file is written whole before the
    // trace or the rows go: it is there or missing.
    const ContentLocation content =
        !entry.registry && !entry.cookie ? LocateContent(entry)
        : host::IsRegularFile(entry.quarantine_file)
            ? ContentLocation{ContentState::kSealed, entry.quarantine_file}
            : ContentLocation{};
    const bool present = content.state != ContentState::kMissing;
    if (context.json) {
      JsonObject object = JsonLine("quarantined");
      object["id"] = entry.id;
      object["original_path"] = entry.original_path;
      object["quarantine_file"] = entry.quarantine_file;
      object["present"] = present;
      object["size"] = entry.facts.size;
      object["md5"] = entry.md5;
      if (!entry.registry && !entry.cookie) {
        object["mode"] = entry.facts.mode;
        object["modified_ns"] = entry.facts.modified_ns;
        object["accessed_ns"] = entry.facts.accessed_ns;
      }
      object["threats"] = entry.threats;
      object["definitions_version"] = entry.definitions_version;
      object["quarantined"] = UtcTimeText(entry.quarantined_at);
      object["quarantined_time"] = entry.quarantined_at;
      object["detection_kind"] = KindName(entry.detection_kind);
      object["detection_id"] = entry.detection_id;
      if (entry.registry) object["registry"] = RegistryObject(entry);
      if (entry.cookie) object["cookie"] = CookieObject(entry);
      WriteJsonLine(context.out, object);
      continue;
    }
    // A registry entry shows its kind where a file's has its size, a cookie
    // entry its rows' host and name.
    const std::string what =
        entry.registry ? KindName(entry.detection_kind)
        : entry.cookie ? "cookie " + entry.cookie->name + " of " + entry.cookie->host
                       : std::to_string(entry.facts.size) + " bytes";
    std::fprintf(context.out, "#%lld  %s  %s  %s  [%s]\n",
                 static_cast<long long>(entry.id),
                 LocalTimeText(entry.quarantined_at).c_str(), what.c_str(),
                 PrintableText(entry.original_path).c_str(),
                 PrintableText(ThreatList(entry.threats)).c_str());
    std::string state;
    switch (content.state) {
      case ContentState::kSealed:
        break;
      case ContentState::kSealedInAse:
        state = " (interrupted: the sealed copy is in " + content.path +
                "; restore brings it back)";
        break;
      case ContentState::kPlain:
        state = " (interrupted: not sealed; restore brings it back)";
        break;
      case ContentState::kInPlace:
        state = " (interrupted before the move: the original is in its place)";
        break;
      case ContentState::kMissing:
        state = " (missing)";
        break;
    }
    if (entry.registry && !entry.registry->registry.empty()) {
      state += " (from " + RegistryName(entry.registry->registry) + ")";
    }
    std::fprintf(context.out, "    in %s%s\n",
                 PrintableText(entry.quarantine_file).c_str(),
                 PrintableText(state).c_str());
  }
  return kExitClean;
}

}  // namespace

void DeclareRemedyCommands(CommandLine& line) {
  // quarantine ID...|all [--to FILE]
  auto quarantine = std::make_shared<RemedyArguments>();
  AddValue(line.Add(ActionName(Action::kQuarantine), &quarantine->operands,
                    [quarantine](const CommandContext& context) {
                      return RunDetectionAction(context, *quarantine,
                                                Action::kQuarantine);
                    }),
           "--to", &quarantine->to);
  // remove ID...|all
  auto remove = std::make_shared<RemedyArguments>();
  line.Add(ActionName(Action::kRemove), &remove->operands,
           [remove](const CommandContext& context) {
             return RunDetectionAction(context, *remove, Action::kRemove);
           });
  // restore ID...|all [--force]; restore QUARANTINE_FILE PATH [--force]
  auto restore = std::make_shared<RemedyArguments>();
  AddFlag(line.Add(ActionName(Action::kRestore), &restore->operands,
                   [restore](const CommandContext& context) {
                     return RunRestore(context, *restore);
                   }),
          "--force", &restore->force);
  // quarantined
  auto quarantined = std::make_shared<RemedyArguments>();
  line.Add("quarantined", &quarantined->operands,
           [quarantined](const CommandContext& context) {
             return RunQuarantined(context, *quarantined);
           });
}

}  // namespace vellum::cli
