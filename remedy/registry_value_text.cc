#include "remedy/registry_value_text.h"

namespace vellum {

RegistryValueFields SplitRegistryValueText(std::string_view text) {
  RegistryValueFields fields;
  const size_t first = text.find('|');
  if (first == 0) return fields;
  if (first == std::string_view::npos) {
    fields.value_name = std::string(text);
    return fields;
  }
  fields.value_name = std::string(text.substr(0, first));
  const size_t second = text.find('|', first + 1);
  if (second == std::string_view::npos) {
    fields.root_text = std::string(text.substr(first + 1));
    return fields;
  }
  fields.root_text = std::string(text.substr(first + 1, second - first - 1));
  const size_t key_start = second + 1;
  // The separator that ends the key path is looked for from its second
  // character on.
  const size_t third =
      key_start < text.size() ? text.find('|', key_start + 1) : std::string_view::npos;
  if (third == std::string_view::npos) {
    fields.key_path = std::string(text.substr(key_start));
    return fields;
  }
  fields.key_path = std::string(text.substr(key_start, third - key_start));
  const size_t file_start = third + 1;
  // An empty launched-file field followed by the data ("K||data") is how a
  // start-up value's quarantine keeps data without a file: a "|" right at
  // the field's start ends it.
  size_t fourth = std::string_view::npos;
  if (file_start < text.size()) {
    fourth = text[file_start] == '|' ? file_start : text.find('|', file_start + 1);
  }
  if (fourth == std::string_view::npos) {
    fields.launched_file = std::string(text.substr(file_start));
    return fields;
  }
  fields.launched_file = std::string(text.substr(file_start, fourth - file_start));
  fields.data = std::string(text.substr(fourth + 1));
  return fields;
}

std::string JoinRegistryValueText(const RegistryValueFields& fields) {
  std::string text = fields.value_name + "|" + fields.root_text + "|" + fields.key_path;
  if (fields.launched_file || fields.data) {
    text += "|" + fields.launched_file.value_or("");
  }
  if (fields.data) text += "|" + *fields.data;
  return text;
}

}  // namespace vellum
