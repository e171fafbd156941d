/*
 * Turns the text of two kinds of browser profile list into names and paths, then decides from the
 * text alone which of them may serve as folders. Ini text is read line by line in ReadProfilesIni,
 * and ProfileFolder joins each result to a root or checks it against the home folder. A Windows
 * browser's profile has to pass through WindowsIniProfile first, because ProfileFolder splits at
 * "/" only. JSON text goes through LocalStateReader, a recursive descent parser that hands back
 * keys unjudged, so IsPlainFolderName must be asked before one becomes part of a path.
 */
#include "platform/browser_profiles.h"

#include <cstdint>
#include <optional>

namespace vellum::platform {

namespace {

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  // Lines are split at '\n' alone, so a CRLF file leaves a '\r' at the end of each line, which
  // goes here.
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

// Only `text` is folded to lower case, and only its ASCII letters, so `prefix` must be given in
// lower case.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// The components of a path, split at "/" (empty ones left out).
std::vector<std::string_view> Components(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  // A start equal to the size adds nothing and ends the loop, so a trailing "/" gives no
  // component: "/a//b/" yields "a" and "b". The parts are views into `path`, whose text must
  // outlive them.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// A bounded reader of JSON that walks the text once, keeping only the keys
// of the object at "profile" -> "info_cache".
class LocalStateReader {
 public:
  explicit LocalStateReader(std::string_view text) : text_(text) {}

  // Works once per reader, since it moves the names out. Text left after the top value discards
  // every name found, just as a failure inside it does.
  std::vector<std::string> Read() {
    SkipSpace();
    if (!Value(0, Where::kTop)) return {};
    SkipSpace();
    if (at_ != text_.size()) return {};
    return std::move(found_);
  }

 private:
  // Where the walk stands. Only the chain top, "profile", "info_cache" leads to kInfoCache; the
  // same key names anywhere else fall under kOther and are parsed without being kept.
  enum class Where { kTop, kProfile, kInfoCache, kOther };
  // The top value has depth 0 and a value at depth 65 fails the whole read, which bounds the
  // recursion between Value, Object and Array.
  static constexpr int kMaxDepth = 64;

  void SkipSpace() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' ||
                                  text_[at_] == '\n' || text_[at_] == '\r')) {
      ++at_;
    }
  }
  bool Take(char c) {
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  static int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
  std::optional<uint32_t> Hex4() {
    // The position never passes the end of the text, so this subtraction cannot wrap.
    if (text_.size() - at_ < 4) return std::nullopt;
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = HexDigit(text_[at_++]);
      if (digit < 0) return std::nullopt;
      value = value * 16 + static_cast<uint32_t>(digit);
    }
    return value;
  }
  // Expects a code point up to 0x10FFFF that is no surrogate, which String ensures. For example
  // 0xE9 takes two bytes: 0xC0 | 3 and 0x80 | 0x29, giving C3 A9.
  static void AppendUtf8(std::string* out, uint32_t code) {
    if (code < 0x80) {
      out->push_back(static_cast<char>(code));
    } else if (code < 0x800) {
      out->push_back(static_cast<char>(0xC0 | (code >> 6)));
      out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
      out->push_back(static_cast<char>(0xE0 | (code >> 12)));
      out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
      out->push_back(static_cast<char>(0xF0 | (code >> 18)));
      out->push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
  }
  // A string at the position (the opening quote next); its decoded text.
  bool String(std::string* out) {
    if (!Take('"')) return false;
    while (at_ < text_.size()) {
      const char c = text_[at_++];
      if (c == '"') return true;
      // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed and be
      // refused as control characters.
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        out->push_back(c);
        continue;
      }
      if (at_ >= text_.size()) return false;
      const char escape = text_[at_++];
      switch (escape) {
        case '"': case '\\': case '/': out->push_back(escape); break;
        case 'b': out->push_back('\b'); break;
        case 'f': out->push_back('\f'); break;
        case 'n': out->push_back('\n'); break;
        case 'r': out->push_back('\r'); break;
        case 't': out->push_back('\t'); break;
        case 'u': {
          std::optional<uint32_t> code = Hex4();
          if (!code) return false;
          if (*code >= 0xD800 && *code < 0xDC00) {
            if (!Take('\\') || !Take('u')) return false;
            const std::optional<uint32_t> low = Hex4();
            if (!low || *low < 0xDC00 || *low >= 0xE000) return false;
            code = 0x10000 + ((*code - 0xD800) << 10) + (*low - 0xDC00);
          } else if (*code >= 0xDC00 && *code < 0xE000) {
            return false;
          }
          AppendUtf8(out, *code);
          break;
        }
        default: return false;
      }
    }
    return false;
  }
  bool Literal(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }
  // Takes a run of number characters without checking their order, as the value is dropped. An
  // empty run fails, which is also how Value refuses a character that starts no JSON value.
  bool Number() {
    const size_t start = at_;
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if ((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E') {
        ++at_;
      } else {
        break;
      }
    }
    return at_ > start;
  }
  bool Object(int depth, Where where) {
    if (!Take('{')) return false;
    SkipSpace();
    // The empty object is settled before the loop; inside it a key must follow each comma, so a
    // trailing comma fails.
    if (Take('}')) return true;
    while (true) {
      SkipSpace();
      std::string key;
      if (!String(&key)) return false;
      // At the limit keys are no longer kept but parsing goes on, so later damage still empties
      // the result.
      if (where == Where::kInfoCache && found_.size() < kMaxBrowserProfiles) {
        found_.push_back(key);
      }
      SkipSpace();
      if (!Take(':')) return false;
      SkipSpace();
      Where inner = Where::kOther;
      if (where == Where::kTop && key == "profile") inner = Where::kProfile;
      if (where == Where::kProfile && key == "info_cache") inner = Where::kInfoCache;
      if (!Value(depth + 1, inner)) return false;
      SkipSpace();
      if (Take('}')) return true;
      if (!Take(',')) return false;
    }
  }
  bool Array(int depth) {
    if (!Take('[')) return false;
    SkipSpace();
    if (Take(']')) return true;
    while (true) {
      SkipSpace();
      if (!Value(depth + 1, Where::kOther)) return false;
      SkipSpace();
      if (Take(']')) return true;
      if (!Take(',')) return false;
    }
  }
  bool Value(int depth, Where where) {
    if (depth > kMaxDepth || at_ >= text_.size()) return false;
    switch (text_[at_]) {
      case '{': return Object(depth, where);
      case '[': return Array(depth);
      case '"': {
        std::string ignored;
        return String(&ignored);
      }
      case 't': return Literal("true");
      case 'f': return Literal("false");
      case 'n': return Literal("null");
      default: return Number();
    }
  }

  std::string_view text_;
  size_t at_ = 0;
  std::vector<std::string> found_;
};

}  // namespace

std::vector<IniProfile> ReadProfilesIni(std::string_view text) {
  std::vector<IniProfile> profiles;
  bool in_profile = false;
  IniProfile current;
  // A section has no end mark, so this runs at the next header and once more after the last line.
  // The reset keeps one section's values out of the next.
  const auto finish = [&] {
    if (in_profile && !current.path.empty() && profiles.size() < kMaxBrowserProfiles) {
      profiles.push_back(current);
    }
    current = IniProfile();
  };
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = Trimmed(text.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.front() == '[') {
      finish();
      const size_t close = line.find(']');
      // For "[Profile0]" the bracket closes at 9, so 8 characters from 1 give "Profile0". Without
      // a closing bracket the rest of the line is the name.
      const std::string_view section =
          close == std::string_view::npos ? line.substr(1) : line.substr(1, close - 1);
      in_profile = StartsWithNoCase(section, "profile");
      continue;
    }
    if (!in_profile) continue;
    // The first "=" divides the line, so a path may itself contain "=". A key given twice keeps
    // its last value.
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = Trimmed(line.substr(0, equals));
    const std::string_view value = Trimmed(line.substr(equals + 1));
    if (key == "Path") current.path = std::string(value);
    if (key == "IsRelative") current.relative = value != "0";
  }
  finish();
  return profiles;
}

std::vector<std::string> ReadLocalStateProfiles(std::string_view text) {
  return LocalStateReader(text).Read();
}

bool IsPlainFolderName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

IniProfile WindowsIniProfile(const IniProfile& profile, const std::string& drive_c) {
  IniProfile windows = profile;
  for (char& c : windows.path) {
    if (c == '\\') c = '/';
  }
  const std::string& path = windows.path;
  if (!windows.relative && path.size() >= 2 && (path[0] == 'C' || path[0] == 'c') &&
      path[1] == ':' && (path.size() == 2 || path[2] == '/')) {
    windows.path = drive_c + path.substr(2);
  }
  return windows;
}

std::string WinePrefixOfPath(const std::string& path) {
  // The last match decides, so a prefix stored inside another one gives the inner prefix.
  const size_t at = path.rfind("/drive_c/users/");
  if (at == std::string::npos || at == 0) return "";
  return path.substr(0, at);
}

std::string ProfileFolder(const IniProfile& profile, const std::string& root,
                          const std::string& home) {
  const std::string_view path = profile.path;
  if (path.empty() || path.find('\0') != std::string_view::npos) return "";
  const std::vector<std::string_view> parts = Components(path);
  if (parts.empty()) return "";
  for (const std::string_view part : parts) {
    // Whole components are compared, so a name such as "a..b" passes.
    if (part == "..") return "";
    if (!profile.relative && part == ".") return "";
  }
  if (profile.relative) {
    if (path.front() == '/') return "";
    std::string folder = root;
    for (const std::string_view part : parts) {
      if (part == ".") continue;
      folder += '/';
      folder += part;
    }
    // A path made only of "." components would name the root itself, which is no profile folder.
    return folder == root ? "" : folder;
  }
  if (path.front() != '/' || home.empty() || home.front() != '/') return "";
  const std::vector<std::string_view> home_parts = Components(home);
  // The profile must lie strictly below home. Comparing by component keeps "/home/ab" from passing
  // as a folder under "/home/a", which a plain text prefix would allow.
  if (parts.size() <= home_parts.size()) return "";
  for (size_t i = 0; i < home_parts.size(); ++i) {
    if (parts[i] != home_parts[i]) return "";
  }
  // Rebuilt from the components, so repeated and trailing separators are gone from the result.
  std::string folder;
  for (const std::string_view part : parts) {
    folder += '/';
    folder += part;
  }
  return folder;
}

}  // namespace vellum::platform
