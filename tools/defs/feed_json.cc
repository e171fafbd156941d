/*
 * Turns the bytes of a feed into a parsed JSON document, with the cheap checks ahead of the costly
 * ones: the size the platform reports, the size really read, the nesting, and last the parse. Each
 * failing step writes *error and returns false, so the document is to be used only after true.
 * JsonText then reads members of the result without throwing on a wrong shape.
 */
#include "tools/defs/feed_json.h"

#include "tools/defs/tool_files.h"

namespace vellum::defs {

namespace {

// The deepest nesting of arrays and objects in `bytes`, outside strings; it
// stops counting once past `limit`.
size_t Depth(std::string_view bytes, size_t limit) {
  size_t depth = 0;
  size_t deepest = 0;
  bool in_string = false;
  bool escaped = false;
  // A backslash hides the next character, so an escaped quote does not end the string, and
  // brackets inside strings are not counted: {"a":"[["} has depth 1.
  for (char c : bytes) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > deepest) deepest = depth;
      if (deepest > limit) return deepest;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // A stray closing bracket at depth 0 would wrap the unsigned count; such text is left for
      // the parser to refuse.
      --depth;
    }
  }
  return deepest;
}

}  // namespace

bool ParseJsonFeed(std::string_view bytes, const ImportLimits& limits,
                   nlohmann::json* document, std::string* error) {
  if (Depth(bytes, limits.max_depth) > limits.max_depth) {
    *error = "the JSON is nested deeper than " + std::to_string(limits.max_depth) + " levels";
    return false;
  }
  try {
    *document = nlohmann::json::parse(bytes.begin(), bytes.end());
  } catch (const nlohmann::json::exception& problem) {
    *error = std::string("the JSON cannot be read: ") + problem.what();
    return false;
  }
  return true;
}

bool ReadJsonFeed(platform::Platform& platform, const std::string& path,
                  const ImportLimits& limits, nlohmann::json* document, std::string* error) {
  uint64_t size = 0;
  if (platform.FileSize(path, &size) != platform::kOk) {
    *error = "cannot read the feed";
    return false;
  }
  if (size > limits.max_json) {
    *error = "the JSON feed is " + std::to_string(size) + " bytes; at most " +
             std::to_string(limits.max_json) + " are read (split it)";
    return false;
  }
  std::string bytes;
  if (!ReadWholeFile(platform, path, &bytes)) {
    *error = "cannot read the feed";
    return false;
  }
  // The file may grow between FileSize and the read, so the bytes held are measured again.
  if (bytes.size() > limits.max_json) {
    *error = "the JSON feed grew past " + std::to_string(limits.max_json) + " bytes";
    return false;
  }
  return ParseJsonFeed(bytes, limits, document, error);
}

// The view points into the string held by `object`, so it lasts only while that value lives
// unchanged.
std::string_view JsonText(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return {};
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return {};
  return found->get_ref<const std::string&>();
}

}  // namespace vellum::defs
