/*
 * Goes through a bundle's objects three times: to gather malware names by id, to tie indicators to
 * those names through relationships, and last to import the indicators. The order matters because
 * a bundle may list a relationship before the objects it joins. Each pattern is parsed into
 * alternatives, and the comparisons of an alternative are sorted by kind before any is handed to
 * the IndicatorSet. What cannot be used is reported to that set and the walk goes on, so one
 * unreadable indicator does not stop those after it.
 */
#include "tools/defs/feed_stix.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "definitions/section_codes.h"
#include "tools/defs/feed_json.h"
#include "tools/defs/source_escapes.h"
#include "tools/defs/stix_pattern.h"

namespace vellum::defs {

namespace {

using nlohmann::json;

constexpr std::string_view kHashesPath = "file:hashes.";

// The section of a hash name of a file:hashes path, or kSectionNone.
int32_t HashSection(std::string_view name) {
  // Quotes, hyphens and underscores are dropped and ASCII letters raised, so 'SHA-256' with its
  // quotes and sha_256 both become SHA256. Other characters stay: SHA3-256 becomes SHA3256 and
  // matches no section.
  std::string key;
  for (char c : name) {
    if (c == '\'' || c == '-' || c == '_') continue;
    key.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  }
  if (key == "MD5") return kSectionFileMd5;
  if (key == "SHA1") return kSectionFileSha1;
  if (key == "SHA256") return kSectionFileSha256;
  return kSectionNone;
}

// The part of a path before its first colon, so "ipv4-addr:value" gives "ipv4-addr". Without a
// colon, find returns npos and the whole path is kept.
std::string ObjectType(std::string_view path) {
  return std::string(path.substr(0, path.find(':')));
}

class BundleImporter {
 public:
  explicit BundleImporter(IndicatorSet& set) : set_(set) {}

  void Run(const json& objects) {
    std::map<std::string, std::string> malware;  // id → name
    for (const json& object : objects) {
      if (JsonText(object, "type") == "malware" && !JsonText(object, "id").empty()) {
        // When an id occurs twice, emplace keeps the first name.
        malware.emplace(JsonText(object, "id"), JsonText(object, "name"));
      }
    }
    for (const json& object : objects) {
      if (JsonText(object, "type") != "relationship" ||
          JsonText(object, "relationship_type") != "indicates") {
        continue;
      }
      const auto found = malware.find(std::string(JsonText(object, "target_ref")));
      // A target that is no malware object of this bundle, or has no name, leaves the indicator
      // open for a later relationship to name.
      if (found == malware.end() || found->second.empty()) continue;
      // The first named malware wins when an indicator has several such relationships.
      names_.try_emplace(std::string(JsonText(object, "source_ref")), found->second);
    }
    size_t index = 0;
    for (const json& object : objects) {
      // Counts objects of every type, so "object 3" in a message is the third entry of the list,
      // whatever stands before it.
      ++index;
      if (JsonText(object, "type") != "indicator") continue;
      const std::string_view id = JsonText(object, "id");
      const std::string where =
          set_.FeedPath() + ": " +
          (id.empty() ? "object " + std::to_string(index) : EscapeText(id.substr(0, 100), false));
      Indicator(object, id, where);
    }
  }

 private:
  void Indicator(const json& object, std::string_view id, const std::string& where) {
    // The contains test has to come first, as operator[] on a const json object needs the key to
    // exist. A "revoked" that is no JSON boolean, such as the text "true", does not count as
    // revoked.
    if (object.contains("revoked") && object["revoked"].is_boolean() &&
        object["revoked"].get<bool>()) {
      set_.Skip("revoked indicator");
      return;
    }
    const std::string_view language = JsonText(object, "pattern_type");
    // An indicator without a pattern_type is read as STIX.
    if (!language.empty() && language != "stix") {
      set_.Skip(std::string(language) + " pattern");
      return;
    }
    const std::string_view pattern = JsonText(object, "pattern");
    if (pattern.empty()) {
      set_.Refuse(where, "the indicator has no pattern text");
      return;
    }
    std::vector<StixConjunction> alternatives;
    std::string error;
    if (!ParseStixPattern(pattern, &alternatives, &error)) {
      set_.Refuse(where, error);
      return;
    }
    // Run has filled names_ by now and adds nothing while indicators are imported, so the view of
    // the name stays valid.
    const auto named = names_.find(std::string(id));
    const std::string_view threat = named == names_.end() ? std::string_view() : named->second;
    for (const StixConjunction& alternative : alternatives) {
      Alternative(alternative, threat, where);
    }
  }

  // Collects first and adds afterwards, because a file:name or file:size may stand behind the hash
  // it describes. The pointers refer into `alternative`, which must not change meanwhile.
  void Alternative(const StixConjunction& alternative, std::string_view threat,
                   const std::string& where) {
    std::string file_name;
    std::optional<uint64_t> size;
    std::vector<const StixComparison*> hashes;
    std::vector<const StixComparison*> domains;
    std::vector<const StixComparison*> others;
    for (const StixComparison& comparison : alternative) {
      if (comparison.path.compare(0, kHashesPath.size(), kHashesPath) == 0) {
        hashes.push_back(&comparison);
      } else if (comparison.path == "file:name" && comparison.op == "=" &&
                 comparison.is_string) {
        file_name = comparison.value;
      } else if (comparison.path == "file:size" && comparison.op == "=" &&
                 !comparison.is_string && !comparison.value.empty() &&
                 comparison.value.find_first_not_of("0123456789") == std::string::npos &&
                 comparison.value.size() <= 19) {
        // The limit of 19 digits keeps stoull from throwing: the largest such number,
        // 9999999999999999999, is still below 2^64. A size compared in another way falls through
        // to `others`.
        size = std::stoull(comparison.value);
      } else if (comparison.path == "domain-name:value") {
        domains.push_back(&comparison);
      } else {
        others.push_back(&comparison);
      }
    }
    // Names and sizes alone give nothing to list. The skip reason comes from the first comparison,
    // so a pattern on file:name alone counts as "file pattern"; the empty test guards front().
    if (hashes.empty() && domains.empty()) {
      set_.Skip(alternative.empty() ? std::string("empty pattern")
                                    : ObjectType(alternative.front().path) + " pattern");
      return;
    }
    // The alternative is still imported, so its digests and sites match more widely than the
    // pattern did; the warning tells the user so.
    for (const StixComparison* other : others) {
      set_.Warn(where, "the comparison " + other->path + " " + other->op +
                           " is no file hash, name or size; what the pattern finds is listed "
                           "without it");
    }
    // Each hash is judged alone: a refused SHA-512 does not keep the MD5 beside it from being
    // added.
    for (const StixComparison* hash : hashes) {
      const std::string name = hash->path.substr(kHashesPath.size());
      const int32_t section = HashSection(name);
      if (section == kSectionNone) {
        set_.Refuse(where, "file:hashes." + name +
                               " is no digest a scan computes (MD5, SHA-1, SHA-256)");
      } else if (hash->op != "=" || !hash->is_string) {
        set_.Refuse(where, hash->path + " is compared with " + hash->op +
                               "; only = with a digest's text finds a file");
      } else {
        set_.AddFileDigest(where, section, hash->value, size, threat, file_name);
      }
    }
    for (const StixComparison* domain : domains) {
      if (domain->op != "=" || !domain->is_string) {
        set_.Refuse(where, "domain-name:value is compared with " + domain->op +
                               "; only = with a name gives a cookie site");
      } else {
        set_.AddCookieSite(where, domain->value, threat);
      }
    }
  }

  IndicatorSet& set_;
  std::map<std::string, std::string> names_;  // indicator id → malware name
};

}  // namespace

// A lone indicator object is wrapped in a one-element array to take the same path as a bundle;
// with no malware objects beside it, its threat is empty. Each call makes a new BundleImporter, so
// names from one document do not reach the next.
void ImportStix(const json& document, IndicatorSet& set) {
  if (!document.is_object() || !document.contains("objects") ||
      !document["objects"].is_array()) {
    if (document.is_object() && JsonText(document, "type") == "indicator") {
      BundleImporter(set).Run(json::array({document}));
      return;
    }
    set.Refuse(set.FeedPath(), "the JSON is no STIX bundle: it has no objects list");
    return;
  }
  BundleImporter(set).Run(document["objects"]);
}

}  // namespace vellum::defs
