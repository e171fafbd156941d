#include "tools/vellum/output/json_lines.h"

namespace vellum::cli {

JsonObject JsonLine(const char* type) {
  JsonObject object = JsonObject::object();
  object["schema"] = 1;
  object["type"] = type;
  return object;
}

std::string JsonText(const JsonObject& object) {
  // Compact, UTF-8 kept as it is, invalid bytes replaced rather than thrown.
  return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void WriteJsonLine(std::FILE* stream, const JsonObject& object) {
  const std::string line = JsonText(object) + "\n";
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fflush(stream);
}

}  // namespace vellum::cli
