// The registry text form: writer and parser (see registry_text.h).
#include "platform/registry_text.h"

#include <limits>

namespace vellum::platform {
namespace {

// The writer puts this line first, and the parser refuses a text that does not begin with it.
constexpr std::string_view kFirstLine = "WINE REGISTRY Version 2";
constexpr char kHexDigits[] = "0123456789abcdef";
// A hex list wraps after the comma that passes this column.
constexpr size_t kWrapColumn = 76;

// Key headers and quoted texts escape differently: brackets end a header, quotes end a quoted
// text.
enum class Where { kQuoted, kHeader };

void AppendHexByte(std::string* out, unsigned char byte) {
  out->push_back(kHexDigits[byte >> 4]);
  out->push_back(kHexDigits[byte & 15]);
}

// Escapes for the byte form; ParseEscape reads it back. In the switch `continue` means the byte is
// done, while `break` leads to the hex escape at the end.
void AppendEscaped(std::string* out, std::string_view bytes, Where where) {
  for (char ch : bytes) {
    const auto byte = static_cast<unsigned char>(ch);
    switch (byte) {
      case '\\':
        // In a header two backslashes separate path parts, so a backslash inside a name has to be
        // written as its hex code.
        out->append(where == Where::kHeader ? "\\x5c" : "\\\\");
        continue;
      case '"':
        out->append(where == Where::kHeader ? "\"" : "\\\"");
        continue;
      case '[':
      case ']':
        if (where == Where::kHeader) break;
        out->push_back(ch);
        continue;
      case '\n':
        out->append("\\n");
        continue;
      case '\r':
        out->append("\\r");
        continue;
      case '\t':
        out->append("\\t");
        continue;
      case '\0':
        out->append("\\0");
        continue;
      default:
        if (byte >= 0x20 && byte < 0x7f) {
          out->push_back(ch);
          continue;
        }
        break;
    }
    // Two digits follow in each case, so a hex digit that comes next in the text is not drawn into
    // the escape.
    out->append("\\x");
    AppendHexByte(out, byte);
  }
}

void AppendHexNumber(std::string* out, uint32_t value) {
  char digits[8];
  int count = 0;
  // Digits come out lowest first and are then reversed: 0x1a2 is gathered as 2, a, 1. The loop
  // runs at least once, so 0 is written as "0".
  do {
    digits[count++] = kHexDigits[value & 15];
    value >>= 4;
  } while (value != 0);
  while (count > 0) out->push_back(digits[--count]);
}

void AppendHexList(std::string* out, std::string_view data) {
  // The column counts from the last newline, so the value's name and type take room too. After
  // `"a"=hex:` (8 characters) each byte with its comma adds 3, and the line wraps after 23 bytes,
  // at column 77.
  size_t line_start = out->rfind('\n');
  line_start = line_start == std::string::npos ? 0 : line_start + 1;
  for (size_t i = 0; i < data.size(); ++i) {
    if (i > 0) {
      out->push_back(',');
      if (out->size() - line_start >= kWrapColumn) {
        out->append("\\\n  ");
        // The two spaces of indent belong to the new line, which therefore holds 25 bytes: 2 + 75
        // = 77.
        line_start = out->size() - 2;
      }
    }
    AppendHexByte(out, static_cast<unsigned char>(data[i]));
  }
}

// A quoted form implies one closing zero. Data without it has to be written as hex, or reading it
// back would add a byte.
bool EndsWithZero(std::string_view data) { return !data.empty() && data.back() == '\0'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads a registry text from start to end. Every step moves forward, so the
// work is linear in the text.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  bool Run(std::vector<RegistryTextKey>* keys) {
    if (text_.substr(0, kFirstLine.size()) != kFirstLine) return false;
    pos_ = kFirstLine.size();
    if (!EndLine()) return false;
    while (!AtEnd()) {
      SkipBlanks();
      if (AtLineEnd()) {
        EndLine();
        continue;
      }
      const char c = Peek();
      if (c == ';' || c == '#') {
        SkipLine();
      } else if (c == '[') {
        keys->emplace_back();
        if (!ParseHeader(&keys->back())) return false;
      } else if ((c == '"' || c == '@') && !keys->empty()) {
        keys->back().values.emplace_back();
        if (!ParseValue(&keys->back().values.back())) return false;
      } else {
        return false;
      }
    }
    return true;
  }

 private:
  bool AtEnd() const { return pos_ >= text_.size(); }
  char Peek() const { return text_[pos_]; }
  bool AtLineEnd() const { return AtEnd() || Peek() == '\n'; }
  bool Next(char c) {
    if (AtEnd() || Peek() != c) return false;
    ++pos_;
    return true;
  }
  bool Next(std::string_view word) {
    // pos_ stays within the text, so substr cannot throw, and a text that ends too early simply
    // compares unequal.
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }
  void SkipBlanks() {
    // A carriage return counts as a blank, which lets lines ending in CR LF pass.
    while (!AtEnd() && (Peek() == ' ' || Peek() == '\t' || Peek() == '\r')) {
      ++pos_;
    }
  }
  // Blanks, then the end of the line (consumed) or of the text.
  bool EndLine() {
    SkipBlanks();
    if (AtEnd()) return true;
    return Next('\n');
  }
  void SkipLine() {
    const size_t end = text_.find('\n', pos_);
    pos_ = end == std::string_view::npos ? text_.size() : end + 1;
  }

  // After a backslash: one escape, appended to *out.
  bool ParseEscape(std::string* out) {
    if (AtLineEnd()) return false;
    const char c = text_[pos_++];
    switch (c) {
      case '\\':
        out->push_back('\\');
        return true;
      case '"':
        out->push_back('"');
        return true;
      case 'n':
        out->push_back('\n');
        return true;
      case 'r':
        out->push_back('\r');
        return true;
      case 't':
        out->push_back('\t');
        return true;
      case '0':
        out->push_back('\0');
        return true;
      case 'x': {
        // Exactly two digits belong to the escape: \x414 is 'A' followed by '4'.
        if (text_.size() - pos_ < 2) return false;
        const int high = HexValue(text_[pos_]);
        const int low = HexValue(text_[pos_ + 1]);
        if (high < 0 || low < 0) return false;
        pos_ += 2;
        out->push_back(static_cast<char>(high * 16 + low));
        return true;
      }
      default:
        // An escape of unknown letter makes the whole text invalid, unlike in Wine's form, where
        // it stands for the letter itself.
        return false;
    }
  }

  // A quoted text, from its opening quote to its closing one.
  bool ParseQuoted(std::string* out) {
    if (!Next('"')) return false;
    while (!AtLineEnd()) {
      const char c = text_[pos_++];
      if (c == '"') return true;
      if (c != '\\') {
        out->push_back(c);
      } else if (!ParseEscape(out)) {
        return false;
      }
    }
    return false;  // unterminated
  }

  bool ParseHeader(RegistryTextKey* key) {
    if (!Next('[')) return false;
    std::vector<std::string>& path = key->path;
    path.emplace_back();
    for (;;) {
      if (AtLineEnd()) return false;  // truncated header
      const char c = text_[pos_++];
      if (c == ']') break;
      if (c != '\\') {
        path.back().push_back(c);
      } else if (Next('\\')) {
        if (path.back().empty()) return false;
        path.emplace_back();
      } else if (!ParseEscape(&path.back())) {
        return false;
      }
    }
    if (path.back().empty()) {
      if (path.size() > 1) return false;  // empty last component
      path.clear();                       // [] is the top key
    }
    SkipBlanks();
    if (!AtLineEnd() && !ParseTime(&key->time)) return false;
    return EndLine();
  }

  bool ParseTime(int64_t* time) {
    const bool negative = Next('-');
    uint64_t value = 0;
    // A negative number may reach one further, to -2^63. The sign is applied in unsigned
    // arithmetic, where that value does not overflow.
    const uint64_t limit =
        static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + (negative ? 1 : 0);
    size_t digits = 0;
    while (!AtEnd() && Peek() >= '0' && Peek() <= '9') {
      const unsigned digit = static_cast<unsigned>(Peek() - '0');
      // Tests for overflow before it can happen. With a limit of 127 and 12 read so far, digit 7
      // passes (120 / 10 = 12) and digit 8 does not (119 / 10 = 11).
      if (value > (limit - digit) / 10) return false;
      value = value * 10 + digit;
      ++pos_;
      ++digits;
    }
    if (digits == 0) return false;
    *time = negative ? static_cast<int64_t>(0 - value) : static_cast<int64_t>(value);
    return true;
  }

  // 1 to 8 hex digits.
  bool ParseHexNumber(uint32_t* value) {
    uint32_t result = 0;
    size_t digits = 0;
    for (; !AtEnd() && HexValue(Peek()) >= 0; ++pos_) {
      // A ninth digit is refused before it could push the first out of the 32 bits.
      if (++digits > 8) return false;
      result = result * 16 + static_cast<uint32_t>(HexValue(Peek()));
    }
    *value = result;
    return digits > 0;
  }

  // A backslash at the end of a line continues a hex list on the next one.
  void SkipContinuations() {
    for (;;) {
      // A backslash not followed by a line end is given back, and the caller then fails on it.
      const size_t saved = pos_;
      if (!Next('\\')) return;
      Next('\r');
      if (!Next('\n')) {
        pos_ = saved;
        return;
      }
      while (!AtEnd() && (Peek() == ' ' || Peek() == '\t')) ++pos_;
    }
  }

  // Bytes as two hex digits each, separated by commas; possibly none.
  bool ParseHexList(std::string* out) {
    SkipContinuations();
    // No digit means an empty list, so "hex:" alone is a value without data. Stray characters are
    // left for EndLine to refuse.
    if (AtEnd() || HexValue(Peek()) < 0) return true;
    for (;;) {
      if (text_.size() - pos_ < 2) return false;
      const int high = HexValue(text_[pos_]);
      const int low = HexValue(text_[pos_ + 1]);
      if (high < 0 || low < 0) return false;
      pos_ += 2;
      out->push_back(static_cast<char>(high * 16 + low));
      // After a comma another byte must come, on this line or the next; a list ending in a comma
      // is invalid.
      if (!Next(',')) return true;
      SkipContinuations();
    }
  }

  bool ParseValue(RegistryTextValue* value) {
    if (!Next('@') && !ParseQuoted(&value->name)) return false;
    SkipBlanks();
    if (!Next('=')) return false;
    SkipBlanks();
    if (!AtEnd() && Peek() == '"') {
      value->type = kRegSz;
      if (!ParseQuoted(&value->data)) return false;
      value->data.push_back('\0');
    } else if (Next("str(")) {
      if (!ParseHexNumber(&value->type) || !Next("):")) return false;
      if (!ParseQuoted(&value->data)) return false;
      value->data.push_back('\0');
    } else if (Next("dword:")) {
      uint32_t number = 0;
      if (!ParseHexNumber(&number)) return false;
      value->type = kRegDword;
      for (int i = 0; i < 4; ++i) {
        value->data.push_back(static_cast<char>((number >> (8 * i)) & 0xff));
      }
    } else if (Next("hex:")) {
      value->type = kRegBinary;
      if (!ParseHexList(&value->data)) return false;
    } else if (Next("hex(")) {
      if (!ParseHexNumber(&value->type) || !Next("):")) return false;
      if (!ParseHexList(&value->data)) return false;
    } else {
      return false;
    }
    return EndLine();
  }

  std::string_view text_;
  size_t pos_ = 0;
};

}  // namespace

RegistryTextWriter::RegistryTextWriter(std::string_view relative_to) {
  out_.append(kFirstLine);
  out_.append("\n;; All keys relative to ");
  AppendEscaped(&out_, relative_to, Where::kQuoted);
  out_.push_back('\n');
}

void RegistryTextWriter::AddKey(std::span<const std::string_view> path, int64_t time) {
  out_.append("\n[");
  for (size_t i = 0; i < path.size(); ++i) {
    if (i > 0) out_.append("\\\\");
    AppendEscaped(&out_, path[i], Where::kHeader);
  }
  out_.append("] ");
  out_.append(std::to_string(time));
  out_.push_back('\n');
}

void RegistryTextWriter::AddValue(std::string_view name, uint32_t type,
                                  std::string_view data) {
  if (name.empty()) {
    out_.push_back('@');
  } else {
    out_.push_back('"');
    AppendEscaped(&out_, name, Where::kQuoted);
    out_.push_back('"');
  }
  out_.push_back('=');
  const bool text_type = type == kRegSz || type == kRegExpandSz || type == kRegMultiSz;
  if (text_type && EndsWithZero(data)) {
    if (type != kRegSz) out_.append(type == kRegExpandSz ? "str(2):" : "str(7):");
    out_.push_back('"');
    AppendEscaped(&out_, data.substr(0, data.size() - 1), Where::kQuoted);
    out_.push_back('"');
  } else if (type == kRegDword && data.size() == 4) {
    uint32_t number = 0;
    for (int i = 3; i >= 0; --i) {
      number = (number << 8) | static_cast<unsigned char>(data[i]);
    }
    out_.append("dword:");
    for (int shift = 28; shift >= 0; shift -= 4) {
      out_.push_back(kHexDigits[(number >> shift) & 15]);
    }
  } else {
    if (type == kRegBinary) {
      out_.append("hex:");
    } else {
      out_.append("hex(");
      AppendHexNumber(&out_, type);
      out_.append("):");
    }
    AppendHexList(&out_, data);
  }
  out_.push_back('\n');
}

std::string RegistryTextWriter::Finish() {
  std::string text;
  // Hands the text over without a copy and leaves the writer empty, without its first line, so it
  // is not to be used again.
  text.swap(out_);
  return text;
}

std::string WriteRegistryText(std::string_view relative_to,
                              const std::vector<RegistryTextKey>& keys) {
  RegistryTextWriter writer(relative_to);
  std::vector<std::string_view> path;
  for (const RegistryTextKey& key : keys) {
    path.assign(key.path.begin(), key.path.end());
    writer.AddKey(path, key.time);
    for (const RegistryTextValue& value : key.values) {
      writer.AddValue(value.name, value.type, value.data);
    }
  }
  return writer.Finish();
}

Error ParseRegistryText(std::string_view text, std::vector<RegistryTextKey>* keys) {
  keys->clear();
  Parser parser(text);
  if (parser.Run(keys)) return kOk;
  keys->clear();
  return kRegistryTextInvalid;
}

}  // namespace vellum::platform
