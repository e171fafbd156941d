/*
 * Cuts, joins and re-cases path texts without touching the file system. The string_view results
 * point into the caller's text, which must outlive them.
 */
#include "scan/file_paths.h"

#include "platform/platform.h"

namespace vellum {

std::string ExtensionKey(std::string_view path) {
  const size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return std::string(kNoExtensionKey);
  // A path ending in "." gives an empty key, not kNoExtensionKey; substr allows a start equal to
  // the size.
  std::string key(path.substr(dot + 1));
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return key;
}

PathParts SplitAtLastSeparator(std::string_view path) {
  const size_t cut = path.rfind(platform::PathSeparator());
  if (cut == std::string_view::npos) return {path, path};
  // The separator is in neither part: with "/" as separator, "/etc" gives an empty folder and
  // "etc".
  return {path.substr(0, cut), path.substr(cut + 1)};
}

std::string_view LocationWithSeparator(std::string_view path) {
  const size_t cut = path.rfind(platform::PathSeparator());
  return path.substr(0, cut == std::string_view::npos ? 0 : cut + 1);
}

std::string_view NameAfterSeparator(std::string_view path) {
  const size_t cut = path.rfind(platform::PathSeparator());
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

std::string JoinPath(std::string_view folder, std::string_view name) {
  std::string path;
  path.reserve(folder.size() + 1 + name.size());
  path.append(folder);
  if (!folder.empty() && folder.back() != platform::PathSeparator()) {
    path += platform::PathSeparator();
  }
  path.append(name);
  return path;
}

std::string UpperAscii(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    // Bytes outside a to z stay as they are, so UTF-8 sequences keep their length and content.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

}  // namespace vellum
