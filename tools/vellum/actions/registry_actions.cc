/*
 * Quarantines, removes and restores registry traces through the engine, and judges each result by
 * scanning the registry again rather than by the engine's code alone. Before a quarantine or
 * removal, a recorded registry must match the one in use and a fresh scan must still find the
 * trace. A quarantine writes its catalogue entry, lets the engine act, then keeps or drops entry
 * and file by what the second scan and the disk show. A restore first matches the quarantine
 * file's bytes against the entry and works from a copy. Helpers return refusals as text, where an
 * empty string means go on.
 */
#include "tools/vellum/actions/registry_actions.h"

#include <utility>

#include "platform/little_endian.h"
#include "tools/vellum/actions/registry_recheck.h"
#include "tools/vellum/host/host_files.h"
#include "tools/vellum/output/detection_output.h"
#include "tools/vellum/store/registry_in_use.h"
#include "vellum/vellum.h"

namespace vellum::cli {

namespace {

// Kind, location and name identify a trace across scans; the detection's id is not part of it, so
// the same trace is recognised in a later scan that numbers its detections afresh.
RegistryTrace TraceOf(const Detection& detection) {
  return RegistryTrace{detection.kind, detection.location, detection.name};
}

// Tells values from keys. The difference decides which record forms a quarantine file may have and
// whether a failed deletion can have gone part-way.
bool IsValueKind(int32_t kind) {
  return kind == VELLUM_FOUND_STARTUP_VALUE || kind == VELLUM_FOUND_REGISTRY_VALUE;
}

// How to act on `registry` instead of the one in use.
std::string HowToReach(const std::string& registry) {
  // An empty registry text stands for working without a Wine prefix, so the advice is then to drop
  // the option and the variable rather than to name a prefix.
  if (!registry.empty()) return "give --wine-prefix " + registry;
  return "run the command without --wine-prefix and without WINEPREFIX";
}

// A different registry than the one the trace was in, as a refusal; "" when
// it is the same.
std::string OtherRegistry(const std::string& shown, const std::string& recorded,
                          const std::string& what_stays) {
  // The texts are compared exactly. A trace recorded with "" while a prefix is in use gives a
  // refusal that advises running without --wine-prefix; the reverse advises giving the recorded
  // prefix.
  const std::string now = RegistryInUse();
  if (recorded == now) return "";
  return shown + " was found in " + RegistryName(recorded) +
         ", and this command would act on " + RegistryName(now) + ": " +
         HowToReach(recorded) + "; " + what_stays;
}

// The checks before the engine touches the trace: the same registry, and a
// scan that finds the trace now. "" when it may go ahead.
std::string RefusalBeforeAction(EngineSession& session, const DetectionStore& store,
                                const StoredDetection& stored,
                                const std::string& what_stays) {
  const Detection& detection = stored.detection;
  const std::string shown = ShownPath(detection);
  // A stored detection that carries no registry skips this comparison and relies on the scan
  // below.
  if (stored.registry) {
    const std::string other = OtherRegistry(shown, *stored.registry, what_stays);
    if (!other.empty()) return other;
  }
  const TraceCheck check =
      CheckRegistryTrace(session, store.ListPath(), TraceOf(detection));
  // A scan that could not run says nothing about the trace, so it is refused separately from one
  // that ran and did not find it.
  if (!check.ran) {
    return "the registry cannot be checked before acting on " + shown + " (" +
           check.error + "): " + what_stays;
  }
  if (!check.there) {
    return shown + ": a scan of the registry does not find it now" +
           EarlierAction(stored) +
           " (it is gone, or the current definitions no longer name it, or its threat is "
           "trusted now): scan again (vellum scan --registry); " +
           what_stays;
  }
  return "";
}

// The engine's code in words, with the causes it has for the registry.
std::string RegistryCodeText(int32_t code) {
  // The registry in use is passed along because the cause may depend on it; a code without a
  // registry cause falls back to the general action text.
  const std::string cause = RegistryCodeCause(code, RegistryInUse());
  return cause.empty() ? ActionCodeText(code) : cause;
}

// A failed action on a trace that is still there: the engine's code told,
// a change refused as a whole as such.
std::string StillThere(Action action, const std::string& shown, int32_t code) {
  // A refusal text replaces the whole line. Otherwise the line names the code, except for
  // VELLUM_ACTION_OK, where the only thing to tell is that the trace is still there.
  const std::string refused = RegistryRefusalText(code, RegistryInUse());
  if (!refused.empty()) return refused;
  return "the engine could not " + ActionName(action) + " " + shown + " (" +
         (code == VELLUM_ACTION_OK ? std::string("it is still there")
                                   : RegistryCodeText(code) + "; it is still there") +
         "): left in place";
}

// The engine's restore codes that mean something else than for files.
std::string RestoreCodeText(int32_t code) {
  switch (code) {
    case VELLUM_ACTION_NO_ITEM:
      return "code 2: the quarantine file cannot be read or is not a registry quarantine "
             "file, "
             "or the key cannot be made";
    case 1016:
      return "code 1016: the system reported it restored, but it is not back";
    default:
      return RegistryCodeText(code);
  }
}

// Reads four bytes with no bounds check, so the caller must make sure that offset + 4 lies within
// the text. The bytes 02 00 00 80 give 0x80000002.
uint32_t LittleEndian(const std::string& bytes, size_t offset) {
  return LoadLittle32(bytes.data() + offset);
}

// The root handle value a root text names ("80000002"), or 0.
uint32_t RootValue(const std::string& root_text) {
  // Each hex digit shifts the value by four bits: "1F" gives 1, then 1 << 4 | 15 = 31. An empty
  // text leaves 0, the same answer as for a malformed one.
  uint32_t value = 0;
  size_t digits = 0;
  for (const char c : root_text) {
    const int digit = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
    // Eight hex digits fill the 32 bits; a ninth would push the first one out, so a longer text
    // counts as malformed.
    if (digit < 0 || ++digits > 8) return 0;
    value = value << 4 | static_cast<uint32_t>(digit);
  }
  return value;
}

// True when `value_text` (name "|" root "|" key, then perhaps "|" and more)
// names the value `name` (key "|" value name) under `root_text`. A key
// path may hold "|": every split of the name is tried.
bool ValueTextNames(const std::string& value_text, const std::string& root_text,
                    const std::string& name) {
  // With the name "a|b|c" and the root "80000002", the first split expects "b|c|80000002|a" and
  // the second "c|80000002|a|b". A name without a bar has no split and matches nothing.
  for (size_t bar = name.find('|'); bar != std::string::npos;
       bar = name.find('|', bar + 1)) {
    const std::string expected =
        name.substr(bar + 1) + "|" + root_text + "|" + name.substr(0, bar);
    // The text must end after the key or go on with a bar. A bare prefix match would also accept a
    // longer key, such as "Run" matching "RunOnce".
    if (value_text == expected || value_text.rfind(expected + "|", 0) == 0) return true;
  }
  return false;
}

// The engine restores whatever trace its quarantine file names: the file
// must name the entry's trace, so that a file changed since the quarantine
// writes nowhere else. The file's forms: a record, then a trailer of
// marker, root and the record's length (remedy/registry_quarantine_file.h).
bool QuarantineFileNames(const CatalogueEntry& entry) {
  // 256 shifted left by 20 is 268435456 bytes. The size is checked before the file is read, so
  // that a huge file is not loaded into memory.
  constexpr uint64_t kLargest = uint64_t{256} << 20;  // as the engine reads
  host::FileFacts facts;
  std::string error, bytes;
  // The trailer takes 12 bytes, three fields of four. The size is tested again on the bytes read,
  // because the file can change between the two calls and the subtraction below must not wrap.
  if (!host::ReadFacts(entry.quarantine_file, &facts, &error) || facts.size < 12 ||
      facts.size > kLargest || !host::ReadWholeFile(entry.quarantine_file, &bytes) ||
      bytes.size() < 12) {
    return false;
  }
  const size_t trailer = bytes.size() - 12;
  const uint32_t marker = LittleEndian(bytes, trailer);
  const uint32_t root = LittleEndian(bytes, trailer + 4);
  const uint32_t length = LittleEndian(bytes, trailer + 8);
  const RegistryOrigin& origin = *entry.registry;
  // A length above the trailer's offset would make trailer - length wrap around. A root of 0 is
  // turned down first, since RootValue answers 0 for a malformed text and the two would otherwise
  // match.
  if (length > trailer || root == 0 || root != RootValue(origin.root_text)) return false;
  // The record ends where the trailer starts: in a file of 40 bytes the trailer is at 28, and a
  // length of 20 puts the record at bytes 8 to 27. Bytes before the record are not looked at.
  const std::string record = bytes.substr(trailer - length, length);
  const bool value = IsValueKind(entry.detection_kind);
  // In this form the record is the key's name alone and must equal the entry's name exactly; an
  // entry for a value is turned down.
  if (marker == 0x07340734) return !value && record == origin.name;
  // In this form the whole record is the value text.
  if (marker == 0x77187718)
    return value && ValueTextNames(record, origin.root_text, origin.name);
  // In this form the record has 8 leading bytes, the data, then the value text. The size at offset
  // 4 says how much data to skip: with 4 bytes of data the text starts at 12. Requiring 8 bytes
  // here keeps record.size() - 8 from wrapping.
  if (marker == 0x77147714 && record.size() >= 8) {
    const uint32_t data_size = LittleEndian(record, 4);
    // A data size equal to the rest of the record passes this test but leaves an empty text, which
    // ValueTextNames then rejects.
    return value && data_size <= record.size() - 8 &&
           ValueTextNames(record.substr(8 + data_size), origin.root_text, origin.name);
  }
  return false;
}

}  // namespace

// Runs the checks, records the entry, lets the engine act, then decides from two facts: whether
// the trace is still found and whether the target file exists. Only gone and saved together count
// as done.
ActionOutcome QuarantineRegistryDetection(EngineSession& session,
                                          const std::string& data_folder,
                                          DetectionStore& store,
                                          const StoredDetection& stored,
                                          const std::string& destination,
                                          const std::string& quarantine_folder) {
  ActionOutcome outcome;
  const Detection& detection = stored.detection;
  const std::string shown = ShownPath(detection);
  outcome.message = RefusalBeforeAction(session, store, stored, "nothing quarantined");
  if (!outcome.message.empty()) return outcome;

  QuarantineCatalogue catalogue(data_folder);
  CatalogueEntry entry;
  if (!PrepareQuarantine(session, &catalogue, detection, destination, quarantine_folder,
                         shown, &entry, &outcome.message)) {
    return outcome;
  }
  const std::string target = entry.quarantine_file;
  // The shown path becomes the entry's original path and is what a restore prints. The location,
  // name and registry in use are kept beside it, because RestoreRegistryEntry rebuilds the trace
  // and compares registries from them.
  entry.original_path = shown;
  entry.registry = RegistryOrigin{detection.location, detection.name, RegistryInUse()};
  // The entry is written before the engine acts: a quarantine file never
  // exists without the entry that restores it.
  int64_t entry_id = 0;
  std::string error;
  // Nothing in the registry has been touched yet, so a catalogue that cannot be written ends the
  // action with the trace in place.
  if (!catalogue.Add(entry, &entry_id, &error)) {
    outcome.message = error + ": " + shown + " left in place";
    return outcome;
  }
  const std::string entry_text = "catalogue entry " + std::to_string(entry_id);

  // The code is held back until the registry has been scanned again; it then serves mainly to
  // explain the outcome.
  const auto code = EngineSession::QuarantineRegistry(target);
  const TraceCheck after =
      CheckRegistryTrace(session, store.ListPath(), TraceOf(detection));
  const bool saved = host::IsRegularFile(target);
  // Without a second scan it is unknown whether the trace went, so the entry and any file stay:
  // they may be the way back.
  if (!after.ran) {
    outcome.message = "the quarantine of " + shown + " cannot be checked (" +
                      after.error + "): " + entry_text +
                      " is kept; `vellum quarantined` shows it";
    return outcome;
  }
  if (!after.there && saved) {
    outcome.done = true;
    outcome.quarantine_file = target;
    outcome.entry_id = entry_id;
    outcome.message =
        "quarantined " + shown + " into " + target + " (" + entry_text + ")";
    // The trace is gone and its copy exists, so the action stands even when the engine reports a
    // code; the code is added to the message.
    if (code != VELLUM_ACTION_OK) {
      outcome.message += "; the engine answered " + RegistryCodeText(code);
    }
    if (!store.RecordAction(detection.id, Action::kQuarantine, target, &error)) {
      outcome.message += "; the detection state could not be saved (" + error + ")";
    }
    return outcome;
  }
  // Gone without a saved copy: done stays false, and the detection is not recorded as quarantined.
  if (!after.there) {
    outcome.message = shown +
                      " is gone from the registry, but the engine wrote no quarantine " +
                      "file (" + RegistryCodeText(code) + "); " + entry_text + " is kept";
    return outcome;
  }
  // Still there. A key's deletion may have stopped part-way through its
  // subkeys: its saved copy is then the way back to what went.
  if (saved && !IsValueKind(detection.kind) && code != VELLUM_ACTION_OK &&
      RegistryRefusalText(code, RegistryInUse()).empty()) {
    outcome.message = "the engine could not quarantine " + shown + " (" +
                      RegistryCodeText(code) +
                      "): it is still there, perhaps in part; its saved copy stays in " +
                      target + ", and `vellum restore " + std::to_string(entry_id) +
                      " --force` puts back what went";
    return outcome;
  }
  // Reached with the trace still there and no partial key deletion to recover from, for instance a
  // value that stayed or a change refused as a whole. The saved copy and the entry made for this
  // attempt are taken back.
  if (saved) host::RemoveFile(target);
  std::string drop_error;
  catalogue.Drop(entry_id, &drop_error);
  outcome.message = StillThere(Action::kQuarantine, shown, code);
  return outcome;
}

// Follows the same course as the quarantine without a file or an entry: refuse, act, scan again,
// record. Nothing is saved here to restore from.
ActionOutcome RemoveRegistryDetection(EngineSession& session, DetectionStore& store,
                                      const StoredDetection& stored) {
  ActionOutcome outcome;
  const Detection& detection = stored.detection;
  const std::string shown = ShownPath(detection);
  outcome.message = RefusalBeforeAction(session, store, stored, "nothing removed");
  if (!outcome.message.empty()) return outcome;
  // RemoveRegistry takes no argument and acts on the selected detection, so the selection has to
  // succeed right before it.
  if (!session.SelectDetection(detection.id)) {
    outcome.message = "the engine has no detection " + std::to_string(detection.id) +
                      ": " + shown + " left in place";
    return outcome;
  }
  const auto code = EngineSession::RemoveRegistry();
  // The engine answers 0 for a value whatever its deletion did: the
  // registry read again says.
  const TraceCheck after =
      CheckRegistryTrace(session, store.ListPath(), TraceOf(detection));
  if (!after.ran) {
    outcome.message =
        "the removal of " + shown + " cannot be checked (" + after.error + ")";
    return outcome;
  }
  // Success needs the trace to be absent, so an answer of VELLUM_ACTION_OK with the trace still
  // found is reported as a failure.
  if (after.there) {
    outcome.message = StillThere(Action::kRemove, shown, code);
    return outcome;
  }
  outcome.done = true;
  outcome.message = "removed " + shown;
  if (code != VELLUM_ACTION_OK) {
    outcome.message += "; the engine answered " + RegistryCodeText(code);
  }
  std::string error;
  if (!store.RecordAction(detection.id, Action::kRemove, "", &error)) {
    outcome.message += "; the detection state could not be saved (" + error + ")";
  }
  return outcome;
}

// Goes through registry, file, contents and present state before anything is written, and sets
// done only when a scan finds the trace again. It leaves the catalogue entry alone, so the caller
// has to deal with it after success.
RegistryRestoreOutcome RestoreRegistryEntry(EngineSession& session,
                                            const std::string& saved_list,
                                            const std::string& work_folder,
                                            const CatalogueEntry& entry, bool force) {
  RegistryRestoreOutcome outcome;
  const RegistryOrigin& origin = *entry.registry;
  const std::string& shown = entry.original_path;
  const std::string kept = ": " + entry.quarantine_file + " and catalogue entry " +
                           std::to_string(entry.id) + " are kept";
  // The same three parts TraceOf takes from a detection, here from the entry, since the detection
  // may be in no current list.
  const RegistryTrace trace{entry.detection_kind, origin.root_text, origin.name};
  outcome.message = OtherRegistry(shown, origin.registry, "nothing restored");
  if (!outcome.message.empty()) return outcome;
  if (!host::IsRegularFile(entry.quarantine_file)) {
    outcome.message = entry.quarantine_file +
                      ", the quarantine file of catalogue entry " +
                      std::to_string(entry.id) + ", is not there: nothing to restore";
    return outcome;
  }
  if (!QuarantineFileNames(entry)) {
    outcome.message =
        entry.quarantine_file + " does not hold " + shown +
        " (it was changed since the quarantine, or is not a registry quarantine "
        "file): nothing restored; it and catalogue entry " +
        std::to_string(entry.id) + " are kept";
    return outcome;
  }
  // This scan comes before the write so that a trace already present is overwritten only with
  // force.
  const TraceCheck before = CheckRegistryTrace(session, saved_list, trace);
  if (!before.ran) {
    outcome.message = "the registry cannot be checked before the restore of " + shown +
                      " (" + before.error + "): nothing restored";
    return outcome;
  }
  if (before.there && !force) {
    outcome.message = shown + " is in the registry already: `vellum restore " +
                      std::to_string(entry.id) +
                      " --force` writes the quarantined one over it; " +
                      "nothing restored";
    return outcome;
  }

  // The engine deletes the file it restores from: it is given a copy, and
  // the quarantine file goes only once the trace is back.
  const std::string copy = host::FreshNameBeside(work_folder + host::Separator() +
                                                 host::BaseName(entry.quarantine_file));
  std::string error;
  // The copy gets a fresh name in the work folder; if it cannot be made, the engine is not called.
  if (!host::CopyNewFile(entry.quarantine_file, copy, &error)) {
    outcome.message = "the quarantine file cannot be copied for the restore (" + error +
                      "): nothing restored";
    return outcome;
  }
  const auto code = EngineSession::RestoreRegistry(copy);
  // Removed whatever the engine answered, so that a failed restore leaves no copy in the work
  // folder.
  host::RemoveFile(copy);
  if (std::string refused = RegistryRefusalText(code, RegistryInUse());
      !refused.empty()) {
    outcome.message = std::move(refused);
    return outcome;
  }
  if (code != VELLUM_ACTION_OK) {
    outcome.message = "the engine could not restore " + shown + " (" +
                      RestoreCodeText(code) + ")" + kept;
    return outcome;
  }
  const TraceCheck after = CheckRegistryTrace(session, saved_list, trace);
  if (!after.ran) {
    outcome.message =
        "the restore of " + shown + " cannot be checked (" + after.error + ")" + kept;
    return outcome;
  }
  // The trace was a detection when it was quarantined, so a scan is expected to name it again once
  // it is back. When it does not, the file and entry are kept and done stays false.
  if (!after.there) {
    outcome.message =
        "the engine restored " + shown + ", but a scan of the registry does not " +
        "find it back (if its threat is trusted now, untrust it first)" + kept;
    return outcome;
  }
  outcome.done = true;
  outcome.threats = after.threats;
  outcome.message = "restored " + shown + " from " + entry.quarantine_file;
  // The trace is already back, so a file that cannot be deleted is a warning and does not undo the
  // success.
  if (!host::RemoveFile(entry.quarantine_file)) {
    outcome.warnings.push_back("the quarantine file " + entry.quarantine_file +
                               " could not be deleted");
  }
  return outcome;
}

}  // namespace vellum::cli
