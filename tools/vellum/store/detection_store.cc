/*
 * Keeps scan results on disk as two files joined by detection id: the engine's own list, and a
 * text file of states holding the action taken, the quarantine file, the file identity and the
 * like. SaveScan writes the list, reads it back for its final ids and then writes the states. Load
 * reads the list and lays the states over it. RecordAction changes only the state file and so
 * needs no engine session. Feed names are not stored; NameFeeds works them out from the manifest
 * on both paths.
 */
#include "tools/vellum/store/detection_store.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <tuple>

#include "tools/vellum/fields/detection_kind.h"
#include "tools/vellum/fields/number_text.h"
#include "tools/vellum/fields/record_fields.h"
#include "tools/vellum/host/host_files.h"
#include "tools/vellum/store/feed_manifest.h"
#include "tools/vellum/store/registry_in_use.h"
#include "vellum/vellum.h"

namespace vellum::cli {

namespace {

// What tells two detections apart when the list comes back renumbered.
using DetectionKey = std::tuple<int32_t, std::string, std::string, int64_t>;

// The id is left out because it changes when the list is reloaded; the discovery time helps to
// separate repeated finds of the same item.
DetectionKey KeyOf(const Detection& detection) {
  return {detection.kind, detection.location, detection.name, detection.discovery_time};
}

}  // namespace

// Reads fields by position. The first four are required and the later ones optional, so a short
// record still gives a detection with its action. An optional value that does not parse is left
// unset without losing the rest of the record.
std::vector<StoredDetection> ParseDetectionStates(const std::string& content) {
  std::vector<StoredDetection> states;
  for (const auto& fields : SplitRecords(content)) {
    long long number = 0;
    // Without a valid id a record cannot be matched to a detection, so it is dropped. This also
    // disposes of the heading, whose first field is no number.
    if (fields.size() < 4 || !ParseNumber(fields[0], 1, INT32_MAX, &number)) continue;
    StoredDetection stored;
    stored.detection.id = static_cast<int32_t>(number);
    long long status = 0;
    // A status outside 0 to 2 leaves the default 0, nothing done automatically.
    if (ParseNumber(fields[1], 0, 2, &status)) {
      stored.detection.auto_status = static_cast<int32_t>(status);
    }
    // A word this version does not know reads as nothing done.
    stored.action = ParseDoneText(fields[2]).value_or(Action::kReport);
    stored.quarantine_file = fields[3];
    long long device = 0, inode = 0, size = 0, modified = 0;
    // The identity is taken whole or not at all: one bad number among the four leaves it unset.
    // The modification time alone may be negative, for times before the epoch.
    if (fields.size() >= 8 && ParseNumber(fields[4], 0, INT64_MAX, &device) &&
        ParseNumber(fields[5], 0, INT64_MAX, &inode) &&
        ParseNumber(fields[6], 0, INT64_MAX, &size) &&
        ParseNumber(fields[7], INT64_MIN, INT64_MAX, &modified)) {
      stored.identity =
          host::FileIdentity{static_cast<uint64_t>(device), static_cast<uint64_t>(inode),
                             static_cast<uint64_t>(size), modified};
    }
    long long process = 0;
    if (fields.size() >= 9 && ParseNumber(fields[8], 1, INT32_MAX, &process)) {
      stored.detection.process = process;
    }
    std::string registry;
    if (fields.size() >= 10 && ParseRegistryField(fields[9], &registry)) {
      stored.registry = registry;
    }
    states.push_back(std::move(stored));
  }
  return states;
}

// The counterpart of ParseDetectionStates: the order of the fields here must stay the order of the
// indexes there. Optional fields at the end are left off when there is nothing to put in them.
std::string DetectionStatesText(const std::vector<StoredDetection>& detections) {
  std::string content =
      "# id\tautomatic status\taction\tquarantine file\tdevice\tinode\tsize\tmodified "
      "ns\t"
      "process\tregistry\n";
  for (const StoredDetection& stored : detections) {
    std::vector<std::string> fields = {std::to_string(stored.detection.id),
                                       std::to_string(stored.detection.auto_status),
                                       DoneText(stored.action), stored.quarantine_file};
    if (stored.identity) {
      // Device and inode numbers are written as the unsigned values they are.
      fields.push_back(std::to_string(stored.identity->device & INT64_MAX));
      fields.push_back(std::to_string(stored.identity->inode & INT64_MAX));
      fields.push_back(std::to_string(stored.identity->size));
      fields.push_back(std::to_string(stored.identity->modified_ns));
    }
    if (stored.detection.process || stored.registry) {
      // Keeps the process at index 8 and the registry at index 9. A record with process 812 and no
      // identity has four fields, grows to eight with blanks, and gets 812 as its ninth. With a
      // registry but no process, a blank holds the ninth place.
      fields.resize(8);  // empty identity fields when none was recorded
      fields.push_back(stored.detection.process
                           ? std::to_string(*stored.detection.process)
                           : std::string());
    }
    if (stored.registry) fields.push_back(RegistryField(*stored.registry));
    content += JoinRecord(fields);
  }
  return content;
}

DetectionStore::DetectionStore(std::string data_folder)
    : data_folder_(std::move(data_folder)) {}

// RemoveLeftoverTemporaries finds leftovers of this file and of the state file by the prefixes
// "detections.dat." and "detections.state.", so a change of either name must be made there too.
std::string DetectionStore::ListPath() const {
  return data_folder_ + host::Separator() + "detections.dat";
}

std::string DetectionStore::StatePath() const {
  return data_folder_ + host::Separator() + "detections.state";
}

bool DetectionStore::SaveScan(EngineSession& session,
                              std::vector<StoredDetection>* detections,
                              std::string* error) {
  // Gathered before the list is saved and reloaded, since the statuses are put back by key
  // afterwards. A multimap, because two detections may share a key and each needs its own status.
  std::multimap<DetectionKey, int32_t> statuses;
  for (const Detection& detection : session.Detections()) {
    statuses.emplace(KeyOf(detection), detection.auto_status);
  }
  // The engine reports success whether or not the list could be written:
  // write it beside, look at it, then put it in place.
  const std::string fresh = host::FreshNameBeside(ListPath());
  session.SaveDetections(fresh);
  if (!host::IsRegularFile(fresh)) {
    *error = "the detection list could not be written to " + ListPath();
    return false;
  }
  // From here on the saved list is the new one. Until this move succeeds the earlier list is
  // untouched, and a failure removes the fresh file.
  if (!host::MoveFile(fresh, ListPath(), true, error)) {
    host::RemoveFile(fresh);
    return false;
  }
  // The states must carry the ids a later Load will see, so the list is read back from the very
  // file that Load reads.
  session.LoadDetections(ListPath());
  detections->clear();
  for (Detection& detection : session.Detections()) {
    StoredDetection stored;
    const auto found = statuses.find(KeyOf(detection));
    if (found != statuses.end()) {
      detection.auto_status = found->second;
      // Each status is used once: with two equal keys, the second detection takes the entry the
      // first one left.
      statuses.erase(found);
    }
    stored.detection = std::move(detection);
    if (IsRegistryKind(stored.detection.kind)) stored.registry = RegistryInUse();
    // A process detection is acted on through its program file: the same
    // identity is kept for it.
    if ((stored.detection.IsFile() || stored.detection.kind == VELLUM_FOUND_PROCESS) &&
        stored.detection.auto_status == 0) {
      // Read only where the engine has not already quarantined or removed the file. If the reading
      // fails, the detection is still kept, just without an identity.
      host::FileIdentity identity;
      std::string ignored;
      if (host::ReadIdentity(stored.detection.Path(), &identity, &ignored)) {
        stored.identity = identity;
      }
    }
    detections->push_back(std::move(stored));
  }
  NameFeeds(detections);
  return WriteStates(*detections, error);
}

bool DetectionStore::Load(EngineSession& session,
                          std::vector<StoredDetection>* detections, std::string* error) {
  detections->clear();
  if (!host::Exists(ListPath())) {
    // Empties the engine's list as well, so that the session and the caller's vector agree that
    // there are no detections.
    session.ClearDetections();
    return true;
  }
  if (!host::IsRegularFile(ListPath())) {
    *error = ListPath() + ": not a file";
    return false;
  }
  session.LoadDetections(ListPath());
  for (Detection& detection : session.Detections()) {
    StoredDetection stored;
    stored.detection = std::move(detection);
    detections->push_back(std::move(stored));
  }
  // Must follow the filling of the vector, as the states are matched to detections already in it.
  ReadStates(detections);
  NameFeeds(detections);
  return true;
}

void DetectionStore::NameFeeds(std::vector<StoredDetection>* detections) const {
  FeedManifest manifest(data_folder_);
  std::string ignored;
  // Feed names are extra information: a manifest that cannot be loaded leaves them empty and does
  // not fail the save or the load.
  if (!manifest.Load(&ignored) || manifest.Feeds().empty()) return;
  for (StoredDetection& stored : *detections) {
    for (const std::string& threat : stored.detection.threats) {
      for (std::string& feed : manifest.FeedsOfThreat(threat)) {
        // Two threats of one detection may come from the same feed, which is then named once, in
        // the order first met.
        if (std::find(stored.feeds.begin(), stored.feeds.end(), feed) ==
            stored.feeds.end()) {
          stored.feeds.push_back(std::move(feed));
        }
      }
    }
  }
}

// Reads all the records, changes those with this id and writes the whole file again, so the
// identity, process and registry of the record are carried over.
bool DetectionStore::RecordAction(int32_t id, Action action,
                                  const std::string& quarantine_file,
                                  std::string* error) {
  std::vector<StoredDetection> states = ReadStateRecords();
  bool found = false;
  for (StoredDetection& stored : states) {
    if (stored.detection.id == id) {
      stored.action = action;
      stored.quarantine_file = quarantine_file;
      found = true;
    }
  }
  if (!found) {
    // With no record for the id, one is added that holds just the action and the quarantine file.
    StoredDetection stored;
    stored.detection.id = id;
    stored.action = action;
    stored.quarantine_file = quarantine_file;
    states.push_back(std::move(stored));
  }
  return WriteStates(states, error);
}

std::vector<StoredDetection> DetectionStore::ReadStateRecords() const {
  std::string content;
  // A state file that cannot be read counts as one without records, so the detections keep their
  // defaults.
  if (!host::ReadWholeFile(StatePath(), &content)) return {};
  return ParseDetectionStates(content);
}

void DetectionStore::ReadStates(std::vector<StoredDetection>* detections) const {
  std::map<int32_t, StoredDetection> by_id;
  for (StoredDetection& state : ReadStateRecords()) {
    // If an id occurs twice, the later record wins.
    by_id[state.detection.id] = std::move(state);
  }
  for (StoredDetection& stored : *detections) {
    const auto found = by_id.find(stored.detection.id);
    // Only detections in the engine's list are filled in; a state whose id is not there is
    // ignored.
    if (found == by_id.end()) continue;
    stored.detection.auto_status = found->second.detection.auto_status;
    stored.action = found->second.action;
    stored.quarantine_file = found->second.quarantine_file;
    stored.identity = found->second.identity;
    if (found->second.detection.process)
      stored.detection.process = found->second.detection.process;
    // Assigned even when the record has none, as is the identity above, whereas the process is
    // replaced only by a recorded one, so a number supplied by the engine survives.
    stored.registry = found->second.registry;
  }
}

bool DetectionStore::WriteStates(const std::vector<StoredDetection>& detections,
                                 std::string* error) const {
  return host::WriteFileAtomically(StatePath(), DetectionStatesText(detections), error);
}

}  // namespace vellum::cli
