// The registry text form: writer and parser (see registry_text.h).
#include "platform/registry/registry_text.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

#include "platform/little_endian.h"

namespace vellum::platform {

// Sets the parts of a value read from a text (the parser's side of it).
class RegistryTextValueMaker {
 public:
  static constexpr size_t kMaxName = RegistryTextValue::kNameMask;
  static void Name(RegistryTextValue* value, std::string_view name, bool view) {
    value->SetName(name, !view);
  }
  static void Owned(RegistryTextValue* value, uint32_t type, std::string_view data) {
    value->type_ = type;
    value->SetOwnedData(data);
  }
  // `view` then, when `zero`, a zero byte.
  static void View(RegistryTextValue* value, uint32_t type, std::string_view view, bool zero) {
    value->FreeData();
    value->type_ = type;
    value->data_ = view.data();
    value->size_ = static_cast<uint32_t>(view.size() + (zero ? 1 : 0));
    value->SetKind(zero ? RegistryTextValue::kViewZero : RegistryTextValue::kView);
  }
  // `text` decodes to `size` bytes.
  static void Text(RegistryTextValue* value, uint32_t type, std::string_view text, size_t size,
                   bool wine) {
    value->FreeData();
    value->type_ = type;
    value->data_ = text.data();
    value->raw_size_ = static_cast<uint32_t>(text.size());
    value->size_ = static_cast<uint32_t>(size);
    value->SetKind(RegistryTextValue::kText);
    if (wine) value->bits_ |= RegistryTextValue::kWineText;
  }
};

namespace {

constexpr std::string_view kFirstLine = "WINE REGISTRY Version 2";
constexpr char kHexDigits[] = "0123456789abcdef";
// A hex list wraps after a comma that takes its line past this many
// characters; a line of exactly this many stays whole.
constexpr size_t kWrapColumn = 76;

enum class Where { kQuoted, kHeader };

void AppendHexByte(std::string* out, unsigned char byte) {
  out->push_back(kHexDigits[byte >> 4]);
  out->push_back(kHexDigits[byte & 15]);
}

void AppendEscaped(std::string* out, std::string_view bytes, Where where) {
  for (char ch : bytes) {
    const auto byte = static_cast<unsigned char>(ch);
    switch (byte) {
      case '\\':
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
    out->append("\\x");
    AppendHexByte(out, byte);
  }
}

void AppendHexNumber(std::string* out, uint32_t value) {
  char digits[8];
  int count = 0;
  do {
    digits[count++] = kHexDigits[value & 15];
    value >>= 4;
  } while (value != 0);
  while (count > 0) out->push_back(digits[--count]);
}

void AppendHexList(std::string* out, std::string_view data) {
  size_t line_start = out->rfind('\n');
  line_start = line_start == std::string::npos ? 0 : line_start + 1;
  for (size_t i = 0; i < data.size(); ++i) {
    if (i > 0) {
      out->push_back(',');
      if (out->size() - line_start > kWrapColumn) {
        out->append("\\\n  ");
        line_start = out->size() - 2;
      }
    }
    AppendHexByte(out, static_cast<unsigned char>(data[i]));
  }
}

bool EndsWithZero(std::string_view data) { return !data.empty() && data.back() == '\0'; }

bool IsTextType(uint32_t type) {
  return type == kRegSz || type == kRegExpandSz || type == kRegMultiSz;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}


// --- Wine's form: UTF-16 units in the text, UTF-8 through the interface ----

// Where a value's decoded bytes go: appended to a text, or (without one)
// only counted.
class Decoded {
 public:
  explicit Decoded(std::string* text) : text_(text) {}
  void push_back(char c) {
    if (text_ != nullptr) text_->push_back(c);
    ++size_;
  }
  size_t size() const { return size_; }
  std::string* text() const { return text_; }
  // Replaces the bytes with `bytes` (with a text only).
  void Assign(std::string bytes) {
    size_ = bytes.size();
    *text_ = std::move(bytes);
  }

 private:
  std::string* text_;
  size_t size_ = 0;
};

template <typename Out>
void AppendUtf8(Out* out, uint32_t cp) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// UTF-8 to UTF-16 units; a byte that starts no valid sequence is the unit of
// its value.
std::u16string Utf8ToUnits(std::string_view text) {
  std::u16string out;
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    size_t length = 0;
    uint32_t cp = 0;
    if (b >= 0xC2 && b < 0xE0) {
      length = 2;
      cp = b & 0x1F;
    } else if (b >= 0xE0 && b < 0xF0) {
      length = 3;
      cp = b & 0x0F;
    } else if (b >= 0xF0 && b < 0xF5) {
      length = 4;
      cp = b & 0x07;
    }
    bool valid = length > 0 && i + length <= text.size();
    for (size_t k = 1; valid && k < length; ++k) {
      const auto c = static_cast<unsigned char>(text[i + k]);
      if ((c & 0xC0) != 0x80) valid = false;
      cp = (cp << 6) | (c & 0x3F);
    }
    if (valid && ((length == 3 && cp < 0x800) || (length == 4 && (cp < 0x10000 || cp > 0x10FFFF)))) {
      valid = false;
    }
    if (!valid) {
      out.push_back(static_cast<char16_t>(b));
      ++i;
      continue;
    }
    if (cp >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += length;
  }
  return out;
}

// Appends UTF-16 units one at a time as UTF-8, without holding the units:
// a surrogate pair as its character, a lone surrogate as its three-byte
// form, so that everything round-trips.
template <typename Out>
class Utf8Builder {
 public:
  explicit Utf8Builder(Out* out) : out_(out) {}
  void Push(char16_t unit) {
    if (high_ != 0) {
      if (unit >= 0xDC00 && unit < 0xE000) {
        AppendUtf8(out_, 0x10000 + ((uint32_t{high_} - 0xD800) << 10) + (unit - 0xDC00u));
        high_ = 0;
        ++count_;
        return;
      }
      AppendUtf8(out_, high_);
      high_ = 0;
    }
    ++count_;
    if (unit >= 0xD800 && unit < 0xDC00) {
      high_ = unit;
      return;
    }
    AppendUtf8(out_, unit);
  }
  void Flush() {
    if (high_ != 0) AppendUtf8(out_, high_);
    high_ = 0;
  }
  // Units pushed since the start (a pair counts once).
  size_t Count() const { return count_; }

 private:
  Out* out_;
  char16_t high_ = 0;
  size_t count_ = 0;
};

// Little-endian UTF-16 bytes (an even number) as UTF-8, as Utf8Builder
// writes them, in a text of exactly the size needed.
std::string Utf16BytesToUtf8(std::string_view bytes) {
  const auto unit = [&](size_t i) {
    return static_cast<char16_t>(LoadLittle16(bytes.data() + 2 * i));
  };
  const size_t units = bytes.size() / 2;
  size_t length = 0;
  for (size_t i = 0; i < units; ++i) {
    const char16_t u = unit(i);
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < units && unit(i + 1) >= 0xDC00 &&
        unit(i + 1) < 0xE000) {
      length += 4;
      ++i;
    } else {
      length += u < 0x80 ? 1 : u < 0x800 ? 2 : 3;
    }
  }
  std::string out;
  out.reserve(length);
  Utf8Builder builder(&out);
  for (size_t i = 0; i < units; ++i) builder.Push(unit(i));
  builder.Flush();
  return out;
}

bool IsHexDigit(char16_t c) {
  return c < 128 && HexValue(static_cast<char>(c)) >= 0;
}

// Writes UTF-16 units as Wine does.
void AppendWineEscaped(std::string* out, const std::u16string& units, Where where) {
  char buffer[16];
  for (size_t i = 0; i < units.size(); ++i) {
    const char16_t c = units[i];
    const char16_t next = i + 1 < units.size() ? units[i + 1] : 0;
    switch (c) {
      case '\n':
        out->append("\\n");
        continue;
      case '\r':
        out->append("\\r");
        continue;
      case '\t':
        out->append("\\t");
        continue;
      case '\a':
        out->append("\\a");
        continue;
      case '\b':
        out->append("\\b");
        continue;
      case '\v':
        out->append("\\v");
        continue;
      case '\f':
        out->append("\\f");
        continue;
      case 0x1b:
        out->append("\\e");
        continue;
      case '\\':
        out->append("\\\\");
        continue;
      case '"':
        out->append(where == Where::kQuoted ? "\\\"" : "\"");
        continue;
      case '[':
      case ']':
        if (where == Where::kHeader) {
          out->push_back('\\');
          out->push_back(static_cast<char>(c));
          continue;
        }
        break;
      default:
        break;
    }
    if (c < 32) {
      std::snprintf(buffer, sizeof buffer, next >= '0' && next <= '7' ? "\\%03o" : "\\%o",
                    static_cast<unsigned>(c));
      out->append(buffer);
    } else if (c > 127) {
      std::snprintf(buffer, sizeof buffer, IsHexDigit(next) ? "\\x%04x" : "\\x%x",
                    static_cast<unsigned>(c));
      out->append(buffer);
    } else {
      out->push_back(static_cast<char>(c));
    }
  }
}

// Reads a registry text from start to end. Every step moves forward, so the
// work is linear in the text. Strict, any line that is not well formed
// fails the whole text; tolerant, it is skipped and counted (and so are the
// value lines under a header that was skipped), as Wine loads its files.
class Parser {
 public:
  Parser(std::string_view text, RegistryTextForm form, std::vector<std::string>* header,
         const RegistryReadLimits* limits, RegistryTextGaps* gaps, bool keep_views = false)
      : text_(text), wine_(form == RegistryTextForm::kWine), header_(header),
        limits_(limits), gaps_(gaps), keep_views_(keep_views) {}

  bool Run(std::vector<RegistryTextKey>* keys) {
    if (text_.substr(0, kFirstLine.size()) != kFirstLine) return false;
    pos_ = kFirstLine.size();
    if (!EndLine()) return false;
    size_t blank_lines = 0;  // blank header lines kept once a line follows
    bool in_key = false;     // the lines read belong to the last key
    while (!AtEnd()) {
      const size_t line_start = pos_;
      SkipBlanks();
      if (AtLineEnd()) {
        EndLine();
        ++blank_lines;
        continue;
      }
      const char c = Peek();
      bool good = true;
      if (c == ';' || c == '#') {
        SkipLine();
        std::string_view line = text_.substr(line_start, pos_ - line_start);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
          line.remove_suffix(1);
        }
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
          line.remove_prefix(1);
        }
        if (keys->empty()) {
          if (header_ != nullptr) {
            header_->insert(header_->end(), blank_lines, std::string());
            header_->emplace_back(line);
          }
        } else if (c == '#' && in_key) {
          keys->back().options.emplace_back(line);
          EndBody(keys);
        }
        blank_lines = 0;
      } else if (c == '[') {
        blank_lines = 0;
        RegistryTextKey key;
        good = ParseHeader(&key) && WithinLimits(key);
        if (good) {
          if (!keys->empty()) keys->back().values.shrink_to_fit();
          key.header_line = Trimmed(line_start, pos_);
          key.body = text_.substr(pos_, 0);
          key.exact = true;
          keys->push_back(std::move(key));
        }
        in_key = good;
      } else if ((c == '"' || c == '@') && in_key) {
        RegistryTextValue value;
        good = ParseValue(&value) &&
               (limits_ == nullptr || value.name().size() <= kRegistryMaxValueName);
        if (good) {
          keys->back().values.push_back(std::move(value));
          EndBody(keys);
        }
      } else {
        good = false;
      }
      if (good) continue;
      if (gaps_ == nullptr) return false;
      pos_ = line_start;
      SkipLine();
      Skipped(line_start);
      if (in_key) keys->back().exact = false;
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
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }
  void SkipBlanks() {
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

  // The line from `start` to `end` without its line end.
  std::string_view Trimmed(size_t start, size_t end) const {
    std::string_view line = text_.substr(start, end - start);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
      line.remove_suffix(1);
    }
    return line;
  }
  // The last key's lines run up to here.
  void EndBody(std::vector<RegistryTextKey>* keys) const {
    RegistryTextKey& key = keys->back();
    const size_t begin = static_cast<size_t>(key.body.data() - text_.data());
    key.body = text_.substr(begin, pos_ - begin);
  }
  bool WithinLimits(const RegistryTextKey& key) const {
    if (limits_ == nullptr) return true;
    if (key.path.size() > limits_->max_depth) return false;
    for (const std::string& part : key.path) {
      if (part.size() > kRegistryMaxKeyName) return false;
    }
    return true;
  }
  // Counts the line that starts at `start` as skipped.
  void Skipped(size_t start) {
    for (; counted_ < start; ++counted_) {
      if (text_[counted_] == '\n') ++line_number_;
    }
    ++gaps_->count;
    if (gaps_->lines.size() < kRegistryGapLinesKept) gaps_->lines.push_back(line_number_);
  }

  // After a backslash: one escape, appended to *out.
  template <typename Out>
  bool ParseEscape(Out* out) {
    if (AtLineEnd()) return false;
    const char c = text_[pos_++];
    switch (c) {
      case '\\':
        out->push_back('\\');
        return true;
      case '"':
      case '[':
      case ']':
        out->push_back(c);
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
        if (text_.size() - pos_ < 2) return false;
        const int high = HexValue(text_[pos_]);
        const int low = HexValue(text_[pos_ + 1]);
        if (high < 0 || low < 0) return false;
        pos_ += 2;
        out->push_back(static_cast<char>(high * 16 + low));
        return true;
      }
      default:
        return false;
    }
  }

  // One character of Wine's text, or after a backslash one escape, as a
  // UTF-16 unit (or two).
  template <typename Out>
  bool ParseWineChar(Utf8Builder<Out>* units) {
    const auto c = static_cast<unsigned char>(text_[pos_]);
    if (c != '\\') {
      if (c < 0x80) {
        units->Push(c);
        ++pos_;
        return true;
      }
      // UTF-8 in the file: the sequence that starts here.
      size_t end = pos_ + 1;
      while (end < text_.size() && end < pos_ + 4 &&
             (static_cast<unsigned char>(text_[end]) & 0xC0) == 0x80) {
        ++end;
      }
      for (char16_t unit : Utf8ToUnits(text_.substr(pos_, end - pos_))) units->Push(unit);
      pos_ = end;
      return true;
    }
    ++pos_;
    if (AtLineEnd()) return false;
    const char e = text_[pos_++];
    switch (e) {
      case 'a': units->Push(7); return true;
      case 'b': units->Push(8); return true;
      case 'e': units->Push(0x1b); return true;
      case 'f': units->Push(0x0c); return true;
      case 'n': units->Push('\n'); return true;
      case 'r': units->Push('\r'); return true;
      case 't': units->Push('\t'); return true;
      case 'v': units->Push(0x0b); return true;
      case 'x': {
        uint32_t value = 0;
        int digits = 0;
        while (digits < 4 && !AtEnd() && HexValue(Peek()) >= 0) {
          value = value * 16 + static_cast<uint32_t>(HexValue(Peek()));
          ++pos_;
          ++digits;
        }
        units->Push(digits == 0 ? u'x' : static_cast<char16_t>(value));
        return true;
      }
      default:
        if (e >= '0' && e <= '7') {
          uint32_t value = static_cast<uint32_t>(e - '0');
          for (int digits = 1; digits < 3 && !AtEnd() && Peek() >= '0' && Peek() <= '7';
               ++digits) {
            value = value * 8 + static_cast<uint32_t>(Peek() - '0');
            ++pos_;
          }
          units->Push(static_cast<char16_t>(value));
          return true;
        }
        units->Push(static_cast<unsigned char>(e));
        return true;
    }
  }

  bool ParseWineQuoted(Decoded* out) {
    Utf8Builder units(out);
    while (!AtLineEnd()) {
      if (Peek() == '"') {
        ++pos_;
        units.Flush();
        return true;
      }
      if (!ParseWineChar(&units)) return false;
    }
    return false;  // unterminated
  }

  // A quoted text, from its opening quote to its closing one.
  bool ParseQuoted(Decoded* out) {
    if (!Next('"')) return false;
    if (wine_) return ParseWineQuoted(out);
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

  bool ParseWineHeaderPath(std::vector<std::string>* path) {
    std::string part;
    Utf8Builder units(&part);
    bool any = false;
    for (;;) {
      if (AtLineEnd()) return false;
      const char c = Peek();
      if (c == ']') {
        ++pos_;
        break;
      }
      if (c == '\\' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '\\') {
        pos_ += 2;
        units.Flush();
        if (part.empty()) return false;
        path->push_back(std::move(part));
        part.clear();
        units = Utf8Builder(&part);
        any = true;
        continue;
      }
      if (!ParseWineChar(&units)) return false;
    }
    units.Flush();
    if (part.empty()) return !any;  // [] is the top key; no empty last part
    path->push_back(std::move(part));
    return true;
  }

  bool ParseHeader(RegistryTextKey* key) {
    if (!Next('[')) return false;
    std::vector<std::string>& path = key->path;
    if (wine_) {
      if (!ParseWineHeaderPath(&path)) return false;
      SkipBlanks();
      if (!AtLineEnd() && !ParseTime(&key->time)) return false;
      return EndLine();
    }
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
    const uint64_t limit =
        static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + (negative ? 1 : 0);
    size_t digits = 0;
    while (!AtEnd() && Peek() >= '0' && Peek() <= '9') {
      const unsigned digit = static_cast<unsigned>(Peek() - '0');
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
      if (++digits > 8) return false;
      result = result * 16 + static_cast<uint32_t>(HexValue(Peek()));
    }
    *value = result;
    return digits > 0;
  }

  // A backslash at the end of a line continues a hex list on the next one.
  void SkipContinuations() {
    for (;;) {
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
  bool ParseHexList(Decoded* out) {
    SkipContinuations();
    if (AtEnd() || HexValue(Peek()) < 0) return true;
    for (;;) {
      if (text_.size() - pos_ < 2) return false;
      const int high = HexValue(text_[pos_]);
      const int low = HexValue(text_[pos_ + 1]);
      if (high < 0 || low < 0) return false;
      pos_ += 2;
      out->push_back(static_cast<char>(high * 16 + low));
      if (!Next(',')) return true;
      SkipContinuations();
    }
  }

  // The characters left on the line.
  size_t LineRest() const {
    const size_t end = text_.find('\n', pos_);
    return (end == std::string_view::npos ? text_.size() : end) - pos_;
  }

  // A quoted text without escapes (in Wine's form, ASCII only) that ends
  // its value: its content, the position moved past its closing quote.
  bool PlainQuoted(std::string_view* content) {
    const size_t begin = pos_ + 1;
    size_t i = begin;
    for (; i < text_.size(); ++i) {
      const char c = text_[i];
      if (c == '"') break;
      if (c == '\\' || c == '\n' || (wine_ && static_cast<unsigned char>(c) >= 0x80)) {
        return false;
      }
    }
    if (i == text_.size()) return false;
    *content = text_.substr(begin, i - begin);
    pos_ = i + 1;
    return true;
  }

  bool ParseValue(RegistryTextValue* value) {
    name_.clear();
    const size_t name_begin = pos_;
    bool name_view = false;
    if (!Next('@')) {
      Decoded name(&name_);
      if (!ParseQuoted(&name)) return false;
      name_view = keep_views_ &&
                  text_.substr(name_begin + 1, pos_ - name_begin - 2) == std::string_view(name_);
    }
    if (name_.size() > RegistryTextValueMaker::kMaxName) return false;
    SkipBlanks();
    if (!Next('=')) return false;
    SkipBlanks();
    const size_t data_begin = pos_;
    std::string_view content;
    if (keep_views_ && !AtEnd() && Peek() == '"' && PlainQuoted(&content)) {
      if (!EndLine()) return false;
      RegistryTextValueMaker::Name(value, name_view ? text_.substr(name_begin + 1, name_.size())
                                                     : std::string_view(name_),
                                   name_view);
      RegistryTextValueMaker::View(value, kRegSz, content, true);
      return true;
    }
    uint32_t type = kRegNone;
    data_.clear();
    // Kept as its text, a quoted value is only counted while read; any
    // other is decoded, into room for the data its line can hold (a byte
    // for each three characters of a hex list).
    const bool quoted = !AtEnd() && (Peek() == '"' || Peek() == 's');
    Decoded counted(nullptr);
    Decoded decoded(&data_);
    Decoded& data = keep_views_ && quoted ? counted : decoded;
    if (&data == &decoded) data_.reserve(quoted ? LineRest() + 1 : LineRest() / 3 + 4);
    if (!ParseData(&type, &data)) return false;
    const size_t data_end = pos_;
    if (!EndLine()) return false;
    const size_t line_end = pos_;
    RegistryTextValueMaker::Name(
        value, name_view ? text_.substr(name_begin + 1, name_.size()) : std::string_view(name_),
        name_view);
    if (keep_views_ && data.size() > 8) {
      RegistryTextValueMaker::Text(value, type, text_.substr(data_begin, data_end - data_begin),
                                   data.size(), wine_);
      return true;
    }
    if (&data == &counted) {
      // Short: decoded again, to be held in the value.
      pos_ = data_begin;
      ParseData(&type, &decoded);
      pos_ = line_end;
    }
    RegistryTextValueMaker::Owned(value, type, data_);
    return true;
  }

 public:
  // The data of a value from its text (what follows its `=`): type and bytes.
  bool ParseData(uint32_t* type, Decoded* data) {
    if (!AtEnd() && Peek() == '"') {
      *type = kRegSz;
      if (!ParseQuoted(data)) return false;
      data->push_back('\0');
    } else if (Next("str(")) {
      if (!ParseHexNumber(type) || !Next("):")) return false;
      if (!ParseQuoted(data)) return false;
      data->push_back('\0');
    } else if (Next("dword:")) {
      uint32_t number = 0;
      if (!ParseHexNumber(&number)) return false;
      *type = kRegDword;
      for (int i = 0; i < 4; ++i) {
        data->push_back(static_cast<char>((number >> (8 * i)) & 0xff));
      }
    } else if (Next("hex:")) {
      *type = kRegBinary;
      if (!ParseHexList(data)) return false;
    } else if (Next("hex(")) {
      if (!ParseHexNumber(type) || !Next("):")) return false;
      if (!ParseHexList(data)) return false;
      // Wine's UTF-16 string data in hex form: UTF-8 as the "..." forms.
      if (wine_ && IsTextType(*type) && data->size() % 2 == 0) {
        if (data->text() == nullptr) return false;  // only counted: not here
        data->Assign(Utf16BytesToUtf8(*data->text()));
      }
    } else {
      return false;
    }
    return true;
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
  bool wine_ = false;
  std::vector<std::string>* header_ = nullptr;
  const RegistryReadLimits* limits_ = nullptr;
  RegistryTextGaps* gaps_ = nullptr;
  size_t counted_ = 0;        // the newlines before here are counted
  uint64_t line_number_ = 1;  // the number of the line at counted_
  bool keep_views_ = false;   // values may keep views into the text
  std::string name_, data_;   // a value's name and data, decoded
};

void DecodeValueText(std::string_view text, bool wine, std::string* out) {
  Parser parser(text, wine ? RegistryTextForm::kWine : RegistryTextForm::kBytes, nullptr,
                nullptr, nullptr);
  uint32_t type = 0;
  out->clear();
  out->reserve(text.size() + 1);
  Decoded decoded(out);
  parser.ParseData(&type, &decoded);
}

}  // namespace

// --- RegistryTextValue ------------------------------------------------------

RegistryTextValue::RegistryTextValue(std::string_view name, uint32_t type,
                                     std::string_view data) {
  SetName(name, true);
  SetData(type, data);
}

RegistryTextValue::RegistryTextValue(const RegistryTextValue& other) { CopyFrom(other); }

RegistryTextValue::RegistryTextValue(RegistryTextValue&& other) noexcept { MoveFrom(other); }

RegistryTextValue& RegistryTextValue::operator=(const RegistryTextValue& other) {
  if (this != &other) {
    RegistryTextValue copy(other);
    *this = std::move(copy);
  }
  return *this;
}

RegistryTextValue& RegistryTextValue::operator=(RegistryTextValue&& other) noexcept {
  if (this != &other) {
    FreeName();
    FreeData();
    MoveFrom(other);
  }
  return *this;
}

RegistryTextValue::~RegistryTextValue() {
  FreeName();
  FreeData();
}

void RegistryTextValue::CopyFrom(const RegistryTextValue& other) {
  name_ = other.name_;
  data_ = other.data_;
  std::memcpy(inline_, other.inline_, sizeof inline_);
  bits_ = other.bits_;
  type_ = other.type_;
  size_ = other.size_;
  raw_size_ = other.raw_size_;
  if ((bits_ & kNameOwned) != 0) {
    bits_ &= ~kNameOwned;
    SetName(other.name(), true);
  }
  if (kind() == kOwned && size_ > 0) {
    char* block = new char[size_];
    std::memcpy(block, other.data_, size_);
    data_ = block;
  }
}

void RegistryTextValue::MoveFrom(RegistryTextValue& other) noexcept {
  name_ = other.name_;
  std::memcpy(inline_, other.inline_, sizeof inline_);
  bits_ = other.bits_;
  type_ = other.type_;
  size_ = other.size_;
  raw_size_ = other.raw_size_;
  other.name_ = "";
  other.bits_ = uint32_t{kInline} << kKindShift;
  other.size_ = 0;
  other.raw_size_ = 0;
}

void RegistryTextValue::SetName(std::string_view name, bool owned) {
  FreeName();
  const size_t size = std::min<size_t>(name.size(), kNameMask);
  if (owned && size > 0) {
    char* block = new char[size];
    std::memcpy(block, name.data(), size);
    name_ = block;
    bits_ = (bits_ & ~kNameMask) | static_cast<uint32_t>(size) | kNameOwned;
  } else {
    name_ = size > 0 ? name.data() : "";
    bits_ = (bits_ & ~kNameMask) | static_cast<uint32_t>(size);
  }
}

void RegistryTextValue::FreeName() {
  if ((bits_ & kNameOwned) != 0) delete[] name_;
  name_ = "";
  bits_ &= ~(kNameOwned | kNameMask);
}

void RegistryTextValue::FreeData() {
  if (kind() == kOwned && size_ > 0) delete[] data_;
  data_ = nullptr;
  size_ = 0;
  raw_size_ = 0;
  bits_ &= ~kWineText;
  SetKind(kInline);
}

void RegistryTextValue::SetOwnedData(std::string_view data) {
  FreeData();
  size_ = static_cast<uint32_t>(data.size());
  if (data.size() <= sizeof inline_) {
    if (!data.empty()) std::memcpy(inline_, data.data(), data.size());
    SetKind(kInline);
    return;
  }
  char* block = new char[data.size()];
  std::memcpy(block, data.data(), data.size());
  data_ = block;
  SetKind(kOwned);
}

void RegistryTextValue::SetData(uint32_t type, std::string_view data) {
  type_ = type;
  SetOwnedData(data);
}

void RegistryTextValue::TakeData(RegistryTextValue&& other) {
  if (this == &other) return;
  FreeData();
  std::memcpy(inline_, other.inline_, sizeof inline_);
  type_ = other.type_;
  size_ = other.size_;
  raw_size_ = other.raw_size_;
  bits_ = (bits_ & ~(kWineText | (7u << kKindShift))) |
          (other.bits_ & (kWineText | (7u << kKindShift)));
  other.bits_ &= ~(kWineText | (7u << kKindShift));
  other.SetKind(kInline);
  other.size_ = 0;
  other.raw_size_ = 0;
}

std::string_view RegistryTextValue::DataView(std::string* scratch) const {
  switch (kind()) {
    case kOwned:
    case kView:
      return {data_, size_};
    case kInline:
      return {inline_, size_};
    case kViewZero:
      scratch->assign(data_, size_ - 1);
      scratch->push_back('\0');
      return *scratch;
    case kText:
      DecodeValueText({data_, raw_size_}, (bits_ & kWineText) != 0, scratch);
      return *scratch;
  }
  return {};
}

std::string RegistryTextValue::data() const {
  std::string scratch;
  const std::string_view view = DataView(&scratch);
  if (view.data() == scratch.data()) return scratch;
  return std::string(view);
}

void RegistryTextValue::CopyData(char* out) const {
  if (size_ == 0) return;
  if (kind() == kViewZero) {
    std::memcpy(out, data_, size_ - 1);
    out[size_ - 1] = '\0';
    return;
  }
  std::string scratch;
  const std::string_view view = DataView(&scratch);
  std::memcpy(out, view.data(), view.size());
}

void RegistryTextValue::Own() {
  if ((bits_ & kNameOwned) == 0 && NameSize() > 0) SetName(name(), true);
  const Kind k = kind();
  if (k == kView || k == kViewZero || k == kText) SetData(type_, data());
}

RegistryTextWriter::RegistryTextWriter(const std::vector<std::string>& header,
                                       RegistryTextForm form)
    : form_(form) {
  out_.append(kFirstLine);
  out_.push_back('\n');
  for (const std::string& line : header) {
    out_.append(line);
    out_.push_back('\n');
  }
}

RegistryTextWriter::RegistryTextWriter(std::string_view relative_to, RegistryTextForm form)
    : form_(form) {
  out_.append(kFirstLine);
  out_.append("\n;; All keys relative to ");
  AppendEscaped(&out_, relative_to, Where::kQuoted);
  out_.push_back('\n');
}

void RegistryTextWriter::AddKey(std::span<const std::string_view> path, int64_t time,
                                std::span<const std::string> options) {
  out_.append("\n[");
  for (size_t i = 0; i < path.size(); ++i) {
    if (i > 0) out_.append("\\\\");
    if (form_ == RegistryTextForm::kWine) {
      AppendWineEscaped(&out_, Utf8ToUnits(path[i]), Where::kHeader);
    } else {
      AppendEscaped(&out_, path[i], Where::kHeader);
    }
  }
  out_.append("] ");
  out_.append(std::to_string(time));
  out_.push_back('\n');
  for (const std::string& option : options) {
    out_.append(option);
    out_.push_back('\n');
  }
  Written();
}

void RegistryTextWriter::AddValue(std::string_view name, uint32_t type,
                                  std::string_view data) {
  const bool wine = form_ == RegistryTextForm::kWine;
  if (name.empty()) {
    out_.push_back('@');
  } else {
    out_.push_back('"');
    if (wine) {
      AppendWineEscaped(&out_, Utf8ToUnits(name), Where::kQuoted);
    } else {
      AppendEscaped(&out_, name, Where::kQuoted);
    }
    out_.push_back('"');
  }
  out_.push_back('=');
  const bool text_type = IsTextType(type);
  if (wine && text_type) {
    // UTF-16 in the file: a text ending with its zero in the "..." form,
    // any other as hex(N) of its UTF-16 bytes, as Wine writes them.
    const std::u16string units = Utf8ToUnits(data);
    if (!units.empty() && units.back() == 0) {
      if (type != kRegSz) out_.append(type == kRegExpandSz ? "str(2):" : "str(7):");
      out_.push_back('"');
      AppendWineEscaped(&out_, units.substr(0, units.size() - 1), Where::kQuoted);
      out_.push_back('"');
    } else {
      out_.append("hex(");
      AppendHexNumber(&out_, type);
      out_.append("):");
      std::string bytes;
      for (char16_t unit : units) AppendLittle16(static_cast<uint16_t>(unit), &bytes);
      AppendHexList(&out_, bytes);
    }
    out_.push_back('\n');
    Written();
    return;
  }
  if (text_type && EndsWithZero(data)) {
    if (type != kRegSz) out_.append(type == kRegExpandSz ? "str(2):" : "str(7):");
    out_.push_back('"');
    if (wine) {
      AppendWineEscaped(&out_, Utf8ToUnits(data.substr(0, data.size() - 1)), Where::kQuoted);
    } else {
      AppendEscaped(&out_, data.substr(0, data.size() - 1), Where::kQuoted);
    }
    out_.push_back('"');
  } else if (type == kRegDword && data.size() == 4) {
    const uint32_t number = LoadLittle32(data.data());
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
  Written();
}

void RegistryTextWriter::AddKeyText(std::string_view header_line, std::string_view body) {
  out_.push_back('\n');
  out_.append(header_line);
  out_.push_back('\n');
  AddKeyBody(body);
}

void RegistryTextWriter::AddKeyBody(std::string_view body) {
  if (sink_ && body.size() >= kRegistryTextPiece) {
    // Handed on as it is, never copied.
    Flush();
    if (sink_error_ == kOk) sink_error_ = sink_(body);
  } else {
    out_.append(body);
  }
  if (!body.empty() && body.back() != '\n') out_.push_back('\n');
  Written();
}

void RegistryTextWriter::StreamTo(Sink sink) {
  sink_ = std::move(sink);
  out_.reserve(kRegistryTextPiece + (kRegistryTextPiece >> 2));
  Written();
}

void RegistryTextWriter::Written() {
  if (sink_ && out_.size() >= kRegistryTextPiece) Flush();
}

Error RegistryTextWriter::Flush() {
  if (sink_ && !out_.empty()) {
    if (sink_error_ == kOk) sink_error_ = sink_(out_);
    out_.clear();
  }
  return sink_error_;
}

std::string RegistryTextWriter::Finish() {
  std::string text;
  text.swap(out_);
  return text;
}

std::string WriteRegistryText(std::string_view relative_to,
                              const std::vector<RegistryTextKey>& keys) {
  RegistryTextWriter writer(relative_to);
  std::vector<std::string_view> path;
  for (const RegistryTextKey& key : keys) {
    path.assign(key.path.begin(), key.path.end());
    writer.AddKey(path, key.time, key.options);
    std::string scratch;
    for (const RegistryTextValue& value : key.values) {
      writer.AddValue(value.name(), value.type(), value.DataView(&scratch));
    }
  }
  return writer.Finish();
}

Error ParseRegistryText(std::string_view text, std::vector<RegistryTextKey>* keys) {
  return ParseRegistryText(text, RegistryTextForm::kBytes, keys, nullptr);
}

Error ParseRegistryText(std::string_view text, RegistryTextForm form,
                        std::vector<RegistryTextKey>* keys,
                        std::vector<std::string>* header) {
  keys->clear();
  if (header != nullptr) header->clear();
  Parser parser(text, form, header, nullptr, nullptr);
  if (parser.Run(keys)) return kOk;
  keys->clear();
  if (header != nullptr) header->clear();
  return kRegistryTextInvalid;
}

Error ReadRegistryText(std::string_view text, RegistryTextForm form,
                       const RegistryReadLimits& limits, std::vector<RegistryTextKey>* keys,
                       std::vector<std::string>* header, RegistryTextGaps* gaps) {
  keys->clear();
  if (header != nullptr) header->clear();
  *gaps = RegistryTextGaps();
  Parser parser(text, form, header, &limits, gaps, true);
  if (parser.Run(keys)) return kOk;
  keys->clear();
  if (header != nullptr) header->clear();
  return kRegistryTextInvalid;
}

}  // namespace vellum::platform
