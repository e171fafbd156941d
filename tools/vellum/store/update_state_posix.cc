/*
 * Turns the text of the update state and of the mirror list into values, and the state back into
 * text. Both parsers start from Lines, which trims and drops empty lines; ParseUpdateState then
 * splits each line at its first space. A word written by UpdateStateText must match the one parsed
 * here, or that field is lost on the next read.
 */
#include <sstream>

#include "tools/release/minisign_keys.h"
#include "tools/release/release_index.h"
#include "tools/vellum/store/update_state.h"

namespace vellum::cli {

namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

}  // namespace

UpdateState ParseUpdateState(const std::string& text) {
  UpdateState s;
  for (const std::string& line : Lines(text)) {
    const size_t space = line.find(' ');
    // A word without a value, such as "etag " once its end is trimmed, has no space left and is
    // passed over.
    if (space == std::string::npos) continue;
    const std::string word = line.substr(0, space), value = line.substr(space + 1);
    if (word == "version")
      s.version = value;
    else if (word == "expires")
      release::ParseUtcTime(value, &s.expires);
    else if (word == "installed")
      release::ParseUtcTime(value, &s.installed);
    else if (word == "mirror")
      s.mirror = value;
    else if (word == "etag")
      s.etag = value;
    else if (word == "last-modified")
      s.last_modified = value;
    else if (word == "revoke") {
      release::KeyId id;
      // Each key that parses is added to the list, while for version, mirror and etag a later line
      // replaces an earlier one.
      if (release::ParseKeyIdText(value, &id)) s.revoked.push_back(id);
    } else if (word == "retry-after") {
      // The time ends at the first space and the rest is the URL, so the written time must not
      // contain a space. A second line for the same URL replaces the first.
      const size_t second = value.find(' ');
      int64_t when = 0;
      if (second != std::string::npos &&
          release::ParseUtcTime(value.substr(0, second), &when)) {
        s.retry_after[value.substr(second + 1)] = when;
      }
    }
  }
  return s;
}

std::string UpdateStateText(const UpdateState& s) {
  std::string text;
  if (!s.version.empty()) text += "version " + s.version + "\n";
  // A time of 0 stands for one that is not set and gets no line.
  if (s.expires != 0) text += "expires " + release::UtcTimeText(s.expires) + "\n";
  if (s.installed != 0) text += "installed " + release::UtcTimeText(s.installed) + "\n";
  if (!s.mirror.empty()) text += "mirror " + s.mirror + "\n";
  if (!s.etag.empty()) text += "etag " + s.etag + "\n";
  if (!s.last_modified.empty()) text += "last-modified " + s.last_modified + "\n";
  for (const release::KeyId& id : s.revoked)
    text += "revoke " + release::KeyIdText(id) + "\n";
  for (const auto& [url, when] : s.retry_after) {
    text += "retry-after " + release::UtcTimeText(when) + " " + url + "\n";
  }
  return text;
}

std::vector<std::string> ParseMirrorList(const std::string& text) { return Lines(text); }

}  // namespace vellum::cli
