// The command's JSON Lines: each object it prints is an nlohmann/json
// ordered object (its fields keep the order in which they are added),
// written as one line. Strings stay UTF-8, control characters are escaped,
// and bytes that are not valid UTF-8 become U+FFFD, so any path the machine
// holds gives valid JSON.
#ifndef VELLUM_TOOLS_VELLUM_JSON_LINES_H_
#define VELLUM_TOOLS_VELLUM_JSON_LINES_H_

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

namespace vellum::cli {

using JsonObject = nlohmann::ordered_json;

// An object with the fields every line opens with: "schema": 1 and
// "type": `type`.
JsonObject JsonLine(const char* type);

// `object` as one line of text, without the newline.
std::string JsonText(const JsonObject& object);

// Writes `object` and a newline to `stream` and flushes it, so that a
// reader of the stream sees each line as soon as it is complete.
void WriteJsonLine(std::FILE* stream, const JsonObject& object);

}  // namespace vellum::cli

#endif  // VELLUM_TOOLS_VELLUM_JSON_LINES_H_
