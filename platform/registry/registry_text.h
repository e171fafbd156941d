// The text form of an emulated registry, "WINE REGISTRY Version 2": a writer
// that streams keys and values into text, and a parser that reads the text
// back into a list of keys. The POSIX backend keeps one such file per
// predefined root, and a saved key is a file of the same form.
//
//   WINE REGISTRY Version 2
//   ;; All keys relative to \\HKEY_LOCAL_MACHINE
//
//   [Software\\Vendor\\Key] 1703160000
//   @="default"
//   "Name"=dword:0000002a
//
// Each key starts with a blank line and a header: its path below the top key,
// components joined by a doubled backslash, in brackets, then a space and its
// modification time in seconds since 1970. `[]` is the top key itself. The
// value lines of the key follow, `@` naming the default (empty) value:
//   "N"="text"          REG_SZ whose data ends with a zero byte (not written)
//   "N"=str(2):"text"   REG_EXPAND_SZ, the same rule
//   "N"=str(7):"a\0b\0" REG_MULTI_SZ, the same rule (inner zeros as \0)
//   "N"=dword:0000002a  REG_DWORD of exactly 4 bytes, little-endian
//   "N"=hex:01,02,ff    REG_BINARY
//   "N"=hex(b):...      any other type or data (type in hex), e.g. a REG_SZ
//                       that does not end with a zero byte: hex(1):61,62
// Hex lists longer than a line continue after a comma with "\" at the end of
// the line and two spaces at the start of the next: a line is wrapped after
// the comma that takes it past 76 characters (one of exactly 76 stays whole).
//
// Bytes are written, so any data round-trips byte for byte. In quoted text:
// printable ASCII is written as is, except `\\` for a backslash and `\"` for a
// quote; `\n`, `\r`, `\t`, `\0` for those bytes; every other byte (controls,
// 0x7f, bytes >= 0x80) as `\xHH`, always exactly two hex digits. In a header
// the same, except that `"` is written as is, and `[`, `]` and a backslash byte
// inside a component are written `\x5b`, `\x5d`, `\x5c` (a doubled backslash
// is the separator).
//
// The parser accepts what the writer writes, plus: CRLF line ends, blank
// lines, `;` comments and `#` lines anywhere after the first line (ignored),
// leading blanks, blanks around `=` and at line ends, a header without a
// time, `""` for the default value, `str(N):"..."` for any type N,
// upper-case hex, `\xHH` for any byte, `\[` and `\]` for the brackets (as
// Wine writes them in a header).
// Anything else is error 13, never a crash; the work is linear in the input.
//
// Wine's form (RegistryTextForm::kWine), the files of a Wine prefix
// (system.reg, user.reg, userdef.reg): the same lines, but the registry
// holds names and string data as UTF-16, and the text escapes them as Wine
// does: printable ASCII as is, `\\` and `\"` (in a header `\[` and `\]`),
// `\n`, `\r`, `\t`, `\a`, `\b`, `\v`, `\f`, `\e`, other characters below 32
// in octal (`\0`, `\033`), characters above 127 as `\x` and up to four hex
// digits (four when a hex digit follows). The parser also takes any other
// escaped character as itself, and UTF-8 in the file. Through this interface names
// and the data of "..." and str(N):"..." values are UTF-8 (a lone surrogate
// as its three-byte form, so that everything round-trips); hex values keep
// their bytes. The lines that start with `;` or `#` before the first key
// (the "relative to" line, `#arch=`) are the file's header lines, and the
// `#` lines after a key's header (`#time=`, `#class=`, `#link`) its options;
// both are kept and written back as they came.
#ifndef VELLUM_PLATFORM_REGISTRY_TEXT_H_
#define VELLUM_PLATFORM_REGISTRY_TEXT_H_

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace vellum::platform {

// ERROR_INVALID_DATA: a registry text that is not well formed.
inline constexpr Error kRegistryTextInvalid = 13;

// One value of a key: its name ("" is the default value), type and bytes.
// A value made from its parts owns them; one read by ReadRegistryText may
// instead keep views into the text read (valid while that text lives): a
// name or a string's data written without escapes is the text itself, and
// other data is kept as its text and decoded when asked for. Data of up to
// 8 bytes is held in the value. A value takes 32 bytes beside what it owns.
class RegistryTextValue {
 public:
  RegistryTextValue() = default;
  RegistryTextValue(std::string_view name, uint32_t type, std::string_view data);
  RegistryTextValue(const RegistryTextValue& other);
  RegistryTextValue(RegistryTextValue&& other) noexcept;
  RegistryTextValue& operator=(const RegistryTextValue& other);
  RegistryTextValue& operator=(RegistryTextValue&& other) noexcept;
  ~RegistryTextValue();

  std::string_view name() const { return {name_, NameSize()}; }
  uint32_t type() const { return type_; }
  // The size of the data, in bytes.
  size_t size() const { return size_; }
  // The data, decoded.
  std::string data() const;
  // Copies the size() bytes of the data to `out`.
  void CopyData(char* out) const;
  // The data as a view: of the value's own bytes, or decoded into *scratch.
  std::string_view DataView(std::string* scratch) const;
  // Replaces the type and data, keeping the name (as given).
  void SetData(uint32_t type, std::string_view data);
  // Takes the type and data of `other`, keeping this value's name.
  void TakeData(RegistryTextValue&& other);
  // Copies whatever is a view into a text, so the value no longer needs it.
  void Own();

 private:
  friend class RegistryTextValueMaker;
  enum Kind : uint32_t {
    kOwned = 0,   // data_ is a block of size_ bytes (null when empty)
    kInline = 1,  // the size_ bytes are in inline_
    kView = 2,    // data_ is a view of size_ bytes
    kViewZero = 3,  // data_ is a view of size_ - 1 bytes, then a zero byte
    kText = 4,      // data_ is raw_size_ bytes of text that decode to size_
  };
  static constexpr uint32_t kNameOwned = 1u << 31;
  static constexpr uint32_t kWineText = 1u << 30;
  static constexpr uint32_t kKindShift = 27;
  static constexpr uint32_t kNameMask = (1u << kKindShift) - 1;

  size_t NameSize() const { return bits_ & kNameMask; }
  Kind kind() const { return static_cast<Kind>((bits_ >> kKindShift) & 7); }
  void SetKind(Kind kind) { bits_ = (bits_ & ~(7u << kKindShift)) | (uint32_t{kind} << kKindShift); }
  void SetName(std::string_view name, bool owned);
  void SetOwnedData(std::string_view data);
  void FreeName();
  void FreeData();
  void CopyFrom(const RegistryTextValue& other);
  void MoveFrom(RegistryTextValue& other) noexcept;

  const char* name_ = "";
  union {
    const char* data_;
    char inline_[8];
  };
  uint32_t bits_ = uint32_t{kInline} << kKindShift;  // name size, kind, flags
  uint32_t type_ = kRegNone;
  uint32_t size_ = 0;
  uint32_t raw_size_ = 0;  // kText: the size of the text
};

// One key: its path below the top key (empty for the top key itself), its
// modification time in seconds since 1970, and its values in text order.
// The parser yields only non-empty path components.
struct RegistryTextKey {
  std::vector<std::string> path;
  int64_t time = 0;
  std::vector<RegistryTextValue> values;
  // The `#` lines that followed the key's header, without their line end.
  std::vector<std::string> options;
  // The key's text as it came, views into the text parsed (valid while it
  // lives): its header line without the line end, and the lines after it
  // up to the end of its last option or value line, line ends included.
  std::string_view header_line;
  std::string_view body;
  // True when no line of the key was skipped: header_line and body then
  // write back what the key holds.
  bool exact = false;
};

// The bounds of a tolerant read: a header with more components (or one of
// more than kRegistryMaxKeyName bytes) and a value name of more than
// kRegistryMaxValueName bytes are lines skipped.
inline constexpr size_t kRegistryMaxKeyName = 255;
inline constexpr size_t kRegistryMaxValueName = 16383;
inline constexpr size_t kRegistryMaxDepth = 512;
struct RegistryReadLimits {
  size_t max_depth = kRegistryMaxDepth;
};

// The lines a tolerant read skipped: how many, and the numbers (1 the
// first line) of the first kRegistryGapLinesKept of them.
inline constexpr size_t kRegistryGapLinesKept = 1000;
struct RegistryTextGaps {
  uint64_t count = 0;
  std::vector<uint64_t> lines;
};

enum class RegistryTextForm {
  kBytes,  // the engine's own store: names and data as bytes
  kWine,   // a Wine prefix's files: UTF-16 texts, Wine's escapes
};

// Writes a registry text piece by piece, for a caller that walks its own
// tree. Not thread-safe; one writer per text.
class RegistryTextWriter {
 public:
  // Starts the text: the first line and a comment naming the top key
  // (`relative_to`, e.g. "\\HKEY_LOCAL_MACHINE"; escaped as quoted text).
  explicit RegistryTextWriter(std::string_view relative_to,
                              RegistryTextForm form = RegistryTextForm::kBytes);
  // Starts the text: the first line, then `header` lines as they are.
  RegistryTextWriter(const std::vector<std::string>& header, RegistryTextForm form);

  // Starts a key; the values added next belong to it. `path` holds the
  // components below the top key, each non-empty; `options` are written
  // after its header line as they are.
  void AddKey(std::span<const std::string_view> path, int64_t time,
              std::span<const std::string> options = {});
  // Adds a value to the key started last.
  void AddValue(std::string_view name, uint32_t type, std::string_view data);
  // Adds a key as it was read (RegistryTextKey::header_line and body): a
  // blank line, the header line, the body, each as it is.
  void AddKeyText(std::string_view header_line, std::string_view body);
  // Adds the body of a key as it was read after the header of AddKey
  // (started without options: the body holds them).
  void AddKeyBody(std::string_view body);

  // Makes room for a text of `size` bytes in all.
  void Reserve(size_t size) { out_.reserve(size); }
  // The text written; the writer is empty afterwards.
  std::string Finish();

  // From now on hands the text to `sink` in pieces (of about
  // kRegistryTextPiece bytes, a key's text as read in one) instead of
  // holding it; after the sink's first error nothing more is handed on.
  using Sink = std::function<Error(std::string_view piece)>;
  void StreamTo(Sink sink);
  // Hands what is held to the sink: 0, or the sink's first error.
  Error Flush();

 private:
  void Written();  // hands the text held on once it is a piece
  std::string out_;
  RegistryTextForm form_ = RegistryTextForm::kBytes;
  Sink sink_;
  Error sink_error_ = kOk;
};

// The size of the pieces a streaming writer hands on.
inline constexpr size_t kRegistryTextPiece = size_t{1} << 20;

// The text of `keys`, in their order.
std::string WriteRegistryText(std::string_view relative_to,
                              const std::vector<RegistryTextKey>& keys);

// Parses a registry text. Returns 0 and the keys in text order (a key named
// by two headers appears twice), or 13 when the text is not well formed; on
// failure *keys is left empty.
Error ParseRegistryText(std::string_view text, std::vector<RegistryTextKey>* keys);
// The same in either form; `header` (may be null) receives the header lines.
Error ParseRegistryText(std::string_view text, RegistryTextForm form,
                        std::vector<RegistryTextKey>* keys,
                        std::vector<std::string>* header);

// Reads a registry text as Wine loads its files: 13 (nothing read) only for
// a text that does not start with the first line (a text with other line
// ends than LF or CRLF, a UTF-16 text); otherwise 0, and every line that is
// not well formed or passes `limits` is skipped and counted in *gaps, and
// so are the value lines under a header skipped, until the next header
// (its `#` lines are dropped); the rest is read. A value line that fails inside a hex list
// continued on further lines skips that first line, and each of its
// continuation lines then counts as a line of its own.
Error ReadRegistryText(std::string_view text, RegistryTextForm form,
                       const RegistryReadLimits& limits, std::vector<RegistryTextKey>* keys,
                       std::vector<std::string>* header, RegistryTextGaps* gaps);

}  // namespace vellum::platform

#endif  // VELLUM_PLATFORM_REGISTRY_TEXT_H_
