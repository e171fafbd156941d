/*
 * Turns a stored detection into what the commands print: DetectionObject builds the JSON form and
 * DetectionLine a single line of text. Both take the path from ShownPath and the status words from
 * AutoStatusName, and both accept an optional `taken`, an action with its outcome, which is null
 * when there is none to report. The text line passes through PrintableText as a whole at the end;
 * the JSON values are not changed that way.
 */
#include "tools/vellum/output/detection_output.h"

#include <ctime>

#include "vellum/vellum.h"

namespace vellum::cli {

namespace {

// Returns an empty string when the time cannot be broken into parts, and also when the text would
// not fit, since strftime then returns 0. The two formats in use need 19 and 20 characters for a
// four-digit year.
std::string TimeText(int64_t seconds, bool local, const char* format) {
  const auto time = static_cast<std::time_t>(seconds);
  // Single-threaded here: the shared result of localtime and gmtime is
  // copied at once.
  const std::tm* parts = local ? std::localtime(&time) : std::gmtime(&time);
  if (parts == nullptr) return "";
  char text[64];
  const size_t length = std::strftime(text, sizeof text, format, parts);
  return std::string(text, length);
}

// The separator goes only between items: "a" and "b" with ", " give "a, b", and an empty list
// gives "".
std::string Joined(const std::vector<std::string>& texts, const char* separator) {
  std::string joined;
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) joined += separator;
    joined += texts[i];
  }
  return joined;
}

// The predefined key a root text names ("80000001"), as people write it.
std::string RootName(const std::string& root_text) {
  if (root_text == "80000000") return "HKEY_CLASSES_ROOT";
  if (root_text == "80000001") return "HKEY_CURRENT_USER";
  if (root_text == "80000002") return "HKEY_LOCAL_MACHINE";
  if (root_text == "80000003") return "HKEY_USERS";
  if (root_text == "80000005") return "HKEY_CURRENT_CONFIG";
  // Any other text is shown unchanged. The match is exact, so "0x80000001" would also end up here.
  return root_text;
}

}  // namespace

// For registry kinds, location holds the root and name the key; the two value kinds may add a
// value name after a bar. Location "80000001" with name "Software\Run|Updater" gives
// "HKEY_CURRENT_USER\Software\Run (value Updater)".
std::string ShownPath(const Detection& detection) {
  if (!IsRegistryKind(detection.kind)) return detection.Path();
  std::string key = detection.name;
  std::string value;
  bool has_value = false;
  if (detection.kind == VELLUM_FOUND_STARTUP_VALUE ||
      detection.kind == VELLUM_FOUND_REGISTRY_VALUE) {
    // The first bar splits, so later ones stay in the value name. has_value is kept apart from the
    // text because "Key|" names the default value, shown as "(Default)", while "Key" names no
    // value at all.
    const size_t bar = key.find('|');
    if (bar != std::string::npos) {
      value = key.substr(bar + 1);
      key.erase(bar);
      has_value = true;
    }
  }
  while (!key.empty() && key.back() == '\\') key.pop_back();
  std::string shown = RootName(detection.location);
  if (!key.empty()) shown += "\\" + key;
  if (has_value)
    shown += " (value " + (value.empty() ? std::string("(Default)") : value) + ")";
  return shown;
}

// Uses the same words as DoneText gives for actions taken by command. A number not known here
// gives "unknown" instead of failing.
std::string AutoStatusName(int32_t status) {
  switch (status) {
    case 0:
      return "none";
    case 1:
      return DoneText(Action::kQuarantine);
    case 2:
      return DoneText(Action::kRemove);
    default:
      return "unknown";
  }
}

std::string LocalTimeText(int64_t seconds) {
  return TimeText(seconds, true, "%Y-%m-%d %H:%M:%S");
}

// The Z is literal text in the format and is true only because the parts come from gmtime.
std::string UtcTimeText(int64_t seconds) {
  return TimeText(seconds, false, "%Y-%m-%dT%H:%M:%SZ");
}

std::string PrintableText(const std::string& text) {
  std::string printable = text;
  for (char& c : printable) {
    // Where char is signed, a byte such as 0xC3 is negative and would pass as below 0x20; the cast
    // prevents that. Bytes from 0x80 up are kept, so UTF-8 text survives, while "a\nb" becomes
    // "a?b".
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = '?';
  }
  return printable;
}

JsonObject DetectionObject(const StoredDetection& stored, const ShownAction* taken) {
  const Detection& detection = stored.detection;
  JsonObject object = JsonLine("detection");
  object["id"] = detection.id;
  object["kind"] = KindName(detection.kind);
  object["kind_code"] = detection.kind;
  object["path"] = ShownPath(detection);
  object["name"] = detection.name;
  object["location"] = detection.location;
  object["threats"] = detection.threats;
  if (!stored.feeds.empty()) object["feeds"] = stored.feeds;
  if (detection.process) object["process"] = *detection.process;
  if (detection.cookie_row) {
    JsonObject row = JsonObject::object();
    row["store"] = detection.Path();
    row["host"] = detection.cookie_row->host;
    row["name"] = detection.cookie_row->name;
    row["browser"] = detection.cookie_row->browser;
    row["profile"] = detection.cookie_row->profile;
    object["cookie"] = std::move(row);
  }
  const std::string discovered = UtcTimeText(detection.discovery_time);
  // "discovered" and "action" are present in each object, holding an empty JsonObject() when there
  // is nothing to tell. Feeds, process, cookie, quarantine file and outcome are left out instead.
  object["discovered"] = discovered.empty() ? JsonObject() : JsonObject(discovered);
  object["discovered_time"] = detection.discovery_time;
  object["auto_status"] = AutoStatusName(detection.auto_status);
  object["action"] = stored.action == Action::kReport
                         ? JsonObject()
                         : JsonObject(DoneText(stored.action));
  if (stored.action == Action::kQuarantine && !stored.quarantine_file.empty()) {
    object["quarantine_file"] = stored.quarantine_file;
  }
  // Kept apart from "action", which tells what is stored: the outcome may be of an attempt that
  // failed, with its reason in "message".
  if (taken != nullptr) {
    JsonObject outcome = JsonObject::object();
    outcome["action"] = ActionName(taken->action);
    outcome["done"] = taken->outcome.done;
    outcome["message"] = taken->outcome.message;
    if (!taken->outcome.quarantine_file.empty()) {
      outcome["quarantine_file"] = taken->outcome.quarantine_file;
    }
    object["outcome"] = std::move(outcome);
  }
  return object;
}

std::string DetectionLine(const StoredDetection& stored, bool with_time,
                          const ShownAction* taken) {
  const Detection& detection = stored.detection;
  // Id 3 with threats "A" and "B" starts with "#3 " and ends with "[A, B]"; the optional parts
  // follow, each set off by two spaces.
  std::string line = "#" + std::to_string(detection.id) + " " + KindName(detection.kind) +
                     " " + ShownPath(detection) + " [" + Joined(detection.threats, ", ") +
                     "]";
  if (!stored.feeds.empty()) line += "  feed " + Joined(stored.feeds, ", ");
  if (detection.process) line += "  process " + std::to_string(*detection.process);
  if (detection.cookie_row) {
    line += "  host " + PrintableText(detection.cookie_row->host) + " cookie " +
            PrintableText(detection.cookie_row->name) + " (" +
            detection.cookie_row->browser + " profile " +
            PrintableText(detection.cookie_row->profile) + ")";
  }
  if (with_time) {
    const std::string found = LocalTimeText(detection.discovery_time);
    if (!found.empty()) line += "  found " + found;
  }
  if (detection.auto_status != 0) {
    line += "  " + AutoStatusName(detection.auto_status) + " automatically";
  }
  // The stored action is left out when `taken` is given, so the line tells of one action and not
  // two.
  if (stored.action != Action::kReport && taken == nullptr) {
    line += "  " + DoneText(stored.action);
    if (stored.action == Action::kQuarantine && !stored.quarantine_file.empty()) {
      line += " to " + stored.quarantine_file;
    }
  }
  if (taken != nullptr) {
    const std::string done = DoneText(taken->action);
    if (taken->outcome.done) {
      line += "  -> " + done;
      if (!taken->outcome.quarantine_file.empty())
        line += " to " + taken->outcome.quarantine_file;
    } else {
      // A failure reads "-> not", the action's word and then the message, if there is one.
      line += "  -> not " + done;
      if (!taken->outcome.message.empty()) line += ": " + taken->outcome.message;
    }
  }
  // Covers the parts added raw above, such as the path and threat names, so a newline in a file
  // name cannot split the line in two.
  return PrintableText(line);
}

}  // namespace vellum::cli
