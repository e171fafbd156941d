/*
 * Keeps the engine's detection list on disk together with a second file holding what the list
 * lacks: each detection's automatic status, action and quarantine file. The two are joined by
 * detection id, and loading the list can change ids. SaveScan therefore saves and reloads the list
 * before it writes the states, and Load reads the list before it lays the states over it.
 */
#include "tools/vellum/detection_store.h"

#include <cstdint>
#include <map>
#include <tuple>

#include "tools/vellum/command_line.h"
#include "tools/vellum/host_files.h"
#include "tools/vellum/record_fields.h"

namespace vellum::cli {

namespace {

// What tells two detections apart when the list comes back renumbered.
using DetectionKey = std::tuple<int32_t, std::string, std::string, int64_t>;

DetectionKey KeyOf(const Detection& detection) {
  return {detection.kind, detection.location, detection.name, detection.discovery_time};
}

}  // namespace

DetectionStore::DetectionStore(std::string data_folder) : data_folder_(std::move(data_folder)) {}

std::string DetectionStore::ListPath() const {
  return data_folder_ + host::Separator() + "detections.dat";
}

std::string DetectionStore::StatePath() const {
  return data_folder_ + host::Separator() + "detections.state";
}

bool DetectionStore::SaveScan(EngineSession& session, std::vector<StoredDetection>* detections,
                              std::string* error) {
  // Statuses are kept by content because ids may change in the reload below. It is a multimap
  // since two detections can share the same kind, location, name and time.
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
  // The old list stays in place until the new one is known to exist; if the move fails, the
  // temporary file is removed.
  if (!host::MoveFile(fresh, ListPath(), true, error)) {
    host::RemoveFile(fresh);
    return false;
  }
  // Reading the list back gives the session, the caller and the state file the same ids as the
  // saved list.
  session.LoadDetections(ListPath());
  detections->clear();
  for (Detection& detection : session.Detections()) {
    StoredDetection stored;
    const auto found = statuses.find(KeyOf(detection));
    if (found != statuses.end()) {
      detection.auto_status = found->second;
      // Each status is used once. With two equal keys the first detection takes one entry and the
      // second the other, instead of both taking the same one.
      statuses.erase(found);
    }
    stored.detection = std::move(detection);
    detections->push_back(std::move(stored));
  }
  // Replaces the whole state file, so actions recorded for the previous list do not attach
  // themselves to new detections with the same ids.
  return WriteStates(*detections, error);
}

bool DetectionStore::Load(EngineSession& session, std::vector<StoredDetection>* detections,
                          std::string* error) {
  detections->clear();
  // No list file means no detections, not an error. The session is cleared too, so that it does
  // not keep an earlier list.
  if (!host::Exists(ListPath())) {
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
  ReadStates(detections);
  return true;
}

bool DetectionStore::RecordAction(int32_t id, const std::string& action,
                                  const std::string& quarantine_file, std::string* error) {
  // Works on the state file alone and needs no engine session. It does not check that the id is in
  // the detection list.
  std::vector<StoredDetection> states = ReadStateRecords();
  bool found = false;
  for (StoredDetection& stored : states) {
    if (stored.detection.id == id) {
      stored.action = action;
      stored.quarantine_file = quarantine_file;
      found = true;
    }
  }
  // An id without a record gets a new one, with the automatic status a fresh Detection starts
  // with.
  if (!found) {
    StoredDetection stored;
    stored.detection.id = id;
    stored.action = action;
    stored.quarantine_file = quarantine_file;
    states.push_back(std::move(stored));
  }
  return WriteStates(states, error);
}

std::vector<StoredDetection> DetectionStore::ReadStateRecords() const {
  std::vector<StoredDetection> states;
  std::string content;
  if (!host::ReadWholeFile(StatePath(), &content)) return states;
  for (const auto& fields : SplitRecords(content)) {
    long long number = 0;
    // Records with too few fields or an id outside 1 to INT32_MAX are skipped; the heading's "#
    // id" is no number either. A skipped record is gone after the next RecordAction, which writes
    // back only what was read here.
    if (fields.size() < 4 || !ParseNumber(fields[0], 1, INT32_MAX, &number)) continue;
    StoredDetection stored;
    stored.detection.id = static_cast<int32_t>(number);
    long long status = 0;
    // A status outside 0 to 2 does not cost the record: its action and quarantine file are kept
    // and the status stays at its default.
    if (ParseNumber(fields[1], 0, 2, &status)) {
      stored.detection.auto_status = static_cast<int32_t>(status);
    }
    stored.action = fields[2];
    stored.quarantine_file = fields[3];
    states.push_back(std::move(stored));
  }
  return states;
}

void DetectionStore::ReadStates(std::vector<StoredDetection>* detections) const {
  std::map<int32_t, StoredDetection> by_id;
  for (StoredDetection& state : ReadStateRecords()) {
    // If an id occurs twice, the later record wins.
    by_id[state.detection.id] = std::move(state);
  }
  for (StoredDetection& stored : *detections) {
    const auto found = by_id.find(stored.detection.id);
    // A detection without a record keeps the values it was loaded with.
    if (found == by_id.end()) continue;
    stored.detection.auto_status = found->second.detection.auto_status;
    stored.action = found->second.action;
    stored.quarantine_file = found->second.quarantine_file;
  }
}

bool DetectionStore::WriteStates(const std::vector<StoredDetection>& detections,
                                 std::string* error) const {
  std::string content = "# id\tautomatic status\taction\tquarantine file\n";
  for (const StoredDetection& stored : detections) {
    // The order of these four fields must match the indexes 0 to 3 that ReadStateRecords uses.
    content += JoinRecord({std::to_string(stored.detection.id),
                           std::to_string(stored.detection.auto_status), stored.action,
                           stored.quarantine_file});
  }
  return host::WriteFileAtomically(StatePath(), content, error);
}

}  // namespace vellum::cli
