/*
 * Reads and writes the JSON feed list in memory. Parsing checks the document's shape first, then
 * each entry's field types, name and id range, and only then fills a FeedEntry and appends it. The
 * first entry that fails ends the parse with one line in *error. Writing uses the same keys the
 * parser asks for.
 */
#include "tools/vellum/fields/feed_list_text.h"

#include <set>

#include <nlohmann/json.hpp>

namespace vellum::cli {

namespace {

// The parser holds an integer without a minus sign as unsigned, so -1 and 1.5 both fail here.
bool IsCount(const nlohmann::json& value) { return value.is_number_unsigned(); }

bool IsTextList(const nlohmann::json& value) {
  if (!value.is_array()) return false;
  for (const nlohmann::json& item : value) {
    if (!item.is_string()) return false;
  }
  return true;
}

}  // namespace

bool IsValidFeedName(const std::string& name) {
  // The length is in bytes. The first-character test also turns away "." and "..", while "a.b-1"
  // passes.
  if (name.empty() || name.size() > 64 || name[0] == '.' || name[0] == '-') return false;
  for (char c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                       (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    if (!plain) return false;
  }
  return true;
}

bool ParseFeedManifest(const std::string& text, std::vector<FeedEntry>* feeds,
                       std::string* error) {
  // After a failure in a later entry *feeds still holds the entries before it, so its content
  // counts only when true is returned.
  feeds->clear();
  // With exceptions off, a syntax error gives a discarded value to test instead of a throw.
  const nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
  if (document.is_discarded() || !document.is_object()) {
    *error = "it is not JSON";
    return false;
  }
  // Each contains() has to come before its lookup: on a const object operator[] must not be given
  // a missing key.
  if (!document.contains("schema") || document["schema"] != 1 || !document.contains("feeds") ||
      !document["feeds"].is_array()) {
    *error = "it is not a feed list of schema 1";
    return false;
  }
  std::set<std::string> names;
  for (const nlohmann::json& item : document["feeds"]) {
    // Null stands for a missing key or an entry that is not an object, so the checks below test
    // the pointer before the type.
    const auto field = [&item](const char* key) -> const nlohmann::json* {
      if (!item.is_object() || !item.contains(key)) return nullptr;
      return &item[key];
    };
    const nlohmann::json* name = field("name");
    const nlohmann::json* added = field("added");
    const nlohmann::json* files = field("files");
    const nlohmann::json* first_id = field("first_id");
    const nlohmann::json* last_id = field("last_id");
    const nlohmann::json* threats = field("threats");
    const nlohmann::json* counts[4] = {field("md5"), field("sha1"), field("sha256"),
                                       field("cookie_sites")};
    bool valid = name && name->is_string() && added && added->is_number_integer() && files &&
                 IsTextList(*files) && first_id && IsCount(*first_id) && last_id &&
                 IsCount(*last_id) && threats && IsTextList(*threats);
    for (const nlohmann::json* count : counts) valid = valid && count && IsCount(*count);
    if (!valid) {
      *error = "a feed's entry lacks a field or has one of the wrong type";
      return false;
    }
    FeedEntry entry;
    entry.name = name->get<std::string>();
    // insert().second is false for a name already seen; case counts, so "A" and "a" are two feeds.
    if (!IsValidFeedName(entry.name) || !names.insert(entry.name).second) {
      *error = "a feed's name is not valid or is listed twice";
      return false;
    }
    const uint64_t first = first_id->get<uint64_t>();
    const uint64_t last = last_id->get<uint64_t>();
    // Compared while still 64 bits wide: 4294967296 cast to int32_t would become 0 and pass. A
    // feed with a single id has first equal to last.
    if (first > 65535 || last > 65535 || first > last) {
      *error = "the feed " + entry.name + " has ids outside 0-65535";
      return false;
    }
    entry.added = added->get<int64_t>();
    entry.files = files->get<std::vector<std::string>>();
    entry.first_id = static_cast<int32_t>(first);
    entry.last_id = static_cast<int32_t>(last);
    entry.md5 = counts[0]->get<uint64_t>();
    entry.sha1 = counts[1]->get<uint64_t>();
    entry.sha256 = counts[2]->get<uint64_t>();
    entry.cookie_sites = counts[3]->get<uint64_t>();
    entry.threats = threats->get<std::vector<std::string>>();
    feeds->push_back(std::move(entry));
  }
  return true;
}

std::string FeedManifestText(const std::vector<FeedEntry>& feeds) {
  nlohmann::json list = nlohmann::json::array();
  for (const FeedEntry& feed : feeds) {
    list.push_back({{"name", feed.name},
                    {"added", feed.added},
                    {"files", feed.files},
                    {"first_id", feed.first_id},
                    {"last_id", feed.last_id},
                    {"md5", feed.md5},
                    {"sha1", feed.sha1},
                    {"sha256", feed.sha256},
                    {"cookie_sites", feed.cookie_sites},
                    {"threats", feed.threats}});
  }
  const nlohmann::json document = {{"schema", 1}, {"feeds", list}};
  // Names and files are the importer's cleaned text; any byte that is not
  // UTF-8 is written as U+FFFD rather than failing the save.
  return document.dump(1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace vellum::cli
