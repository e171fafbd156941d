// A small writer of JSON Lines: each object the command prints is built
// field by field and written as one line. Strings are escaped as JSON
// requires (quote, backslash, every control character); bytes that are not
// valid UTF-8 become U+FFFD, so any path the machine holds gives valid JSON.
#ifndef VELLUM_TOOLS_VELLUM_JSON_WRITER_H_
#define VELLUM_TOOLS_VELLUM_JSON_WRITER_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <type_traits>
#include <vector>

namespace vellum::cli {

// `text` as a JSON string literal, quotes included.
std::string JsonString(const std::string& text);

// One JSON object; fields keep the order in which they are added. A name
// is added once (adding it again adds a second field: callers do not).
class JsonObject {
 public:
  JsonObject& Add(const std::string& name, const std::string& value);
  JsonObject& Add(const std::string& name, const char* value);
  // Any integer type (bool has its own overload).
  template <typename Integer>
    requires(std::is_integral_v<Integer> && !std::is_same_v<Integer, bool>)
  JsonObject& Add(const std::string& name, Integer value) {
    if constexpr (std::is_signed_v<Integer>) {
      return AddSigned(name, static_cast<int64_t>(value));
    } else {
      return AddUnsigned(name, static_cast<uint64_t>(value));
    }
  }
  JsonObject& Add(const std::string& name, double value);  // finite, else null
  JsonObject& Add(const std::string& name, bool value);
  JsonObject& Add(const std::string& name, const std::vector<std::string>& values);
  JsonObject& Add(const std::string& name, const JsonObject& value);
  JsonObject& AddNull(const std::string& name);

  // The object's text, one line without a newline.
  std::string Text() const;

 private:
  JsonObject& AddSigned(const std::string& name, int64_t value);
  JsonObject& AddUnsigned(const std::string& name, uint64_t value);
  JsonObject& AddRaw(const std::string& name, const std::string& json);

  std::string fields_;
};

// Writes `object` and a newline to `stream` and flushes it, so that a
// reader of the stream sees each line as soon as it is complete.
void WriteJsonLine(std::FILE* stream, const JsonObject& object);

}  // namespace vellum::cli

#endif  // VELLUM_TOOLS_VELLUM_JSON_WRITER_H_
