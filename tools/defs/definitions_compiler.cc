/*
 * Turns the text source of a definitions file into a list of records and writes such a list to
 * disk. A Compiler makes one pass over the lines: header lines come first, the first section line
 * ends the header, and the lines after it become records of the open section. An error does not
 * stop the pass, so one run can report several, but it empties the record list at the end.
 * Warnings are held back and merged by line with those of the reach check. WriteCompiled then
 * sends the records through DefinitionsWriter in order, with the check last.
 */
#include "tools/defs/definitions_compiler.h"

#include <algorithm>
#include <optional>

#include "definitions/definitions_check.h"
#include "definitions/definitions_loader.h"
#include "definitions/definitions_writer.h"
#include "definitions/record_cipher.h"
#include "definitions/section_codes.h"
#include "tools/defs/reach_check.h"
#include "tools/defs/record_lines.h"
#include "tools/defs/source_escapes.h"

namespace vellum::defs {

namespace {

constexpr size_t kBlock = kRecordBlock;
// The longest header value that fits a 1-byte length after its prefix.
constexpr size_t kHeaderPlain = DefinitionsWriter::kMaxHeaderRecord / kBlock * kBlock;

// Rounds up to whole blocks. If a block were 8 bytes, 8 would stay 8 and 9 would become 16; 0
// stays 0.
size_t Padded(size_t length) { return (length + kBlock - 1) / kBlock * kBlock; }

// The carriage return counts as blank so that lines ending in CR LF, which Run splits at the LF,
// read the same as lines ending in LF.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view Trimmed(std::string_view line) {
  while (!line.empty() && IsBlank(line.back())) line.remove_suffix(1);
  while (!line.empty() && IsBlank(line.front())) line.remove_prefix(1);
  return line;
}

// An unset text means the line has not been seen. A refused value leaves it set but empty, so
// FinishHeader does not also report the line as lacking.
struct HeaderValue {
  std::optional<std::string> text;
  size_t line = 0;
};

// Good for one Run, which moves the result out. It keeps a view of the source name, so that text
// must outlive it.
class Compiler {
 public:
  explicit Compiler(std::string_view name) : name_(name) {}

  CompileResult Run(std::string_view source) {
    size_t number = 0;
    while (!source.empty()) {
      const size_t end = source.find('\n');
      ++number;
      Line(number, Trimmed(source.substr(0, end)));
      source.remove_prefix(end == std::string_view::npos ? source.size() : end + 1);
    }
    line_ = 0;
    // A source without any section line reaches its header checks here. This must come before
    // reach_.Finish(), because FinishHeader replaces reach_.
    if (!header_done_) FinishHeader();
    if (open_ != kSectionNone) Close();
    // The records that can never match, among the other warnings by line.
    for (LineWarning& warning : reach_.Finish()) warnings_.push_back(std::move(warning));
    // The sort is stable, so for one line the compiler's own warnings stay ahead of those from the
    // reach check.
    std::stable_sort(warnings_.begin(), warnings_.end(),
                     [](const LineWarning& a, const LineWarning& b) { return a.line < b.line; });
    for (const LineWarning& warning : warnings_) {
      result_.warnings.push_back(Where(warning.line) + "warning: " + warning.text);
    }
    result_.compiled = result_.errors.empty();
    result_.file.delta = delta_;
    if (!result_.compiled) result_.file.records.clear();
    return std::move(result_);
  }

 private:
  std::string Where(size_t line) const {
    return line == 0 ? std::string(name_) + ": "
                     : std::string(name_) + ":" + std::to_string(line) + ": ";
  }
  void Error(const std::string& text) { result_.errors.push_back(Where(line_) + text); }
  void Warn(const std::string& text) { warnings_.push_back(LineWarning{line_, text}); }

  void Line(size_t number, std::string_view line) {
    line_ = number;
    if (line.empty() || line.front() == '#') return;
    if (line.front() == '[') {
      SectionLine(line);
    } else if (!header_done_) {
      HeaderLine(line);
    } else {
      RecordLine(line);
    }
  }

  void HeaderLine(std::string_view line) {
    size_t at = 0;
    while (at < line.size() && line[at] >= 'a' && line[at] <= 'z') ++at;
    const std::string_view key = line.substr(0, at);
    while (at < line.size() && IsBlank(line[at])) ++at;
    HeaderValue* slot = key == "version" ? &version_
                        : key == "date"  ? &date_
                        : key == "kind"  ? &kind_
                                         : nullptr;
    if (slot == nullptr || at >= line.size() || line[at] != '=') {
      Error(
          "expected a header line (version = ..., date = ..., kind = full or delta) "
          "or a [section] line");
      return;
    }
    if (slot->text) {
      Error("a second " + std::string(key) + " line (the first is line " +
            std::to_string(slot->line) + ")");
      return;
    }
    // Seen, even when its value is refused below.
    slot->text.emplace();
    slot->line = line_;
    std::string value;
    std::string error;
    if (!UnescapeText(Trimmed(line.substr(at + 1)), &value, &error)) {
      Error(error);
      return;
    }
    if (slot == &kind_ && value != "full" && value != "delta") {
      Error("the kind is \"" + EscapeText(value) + "\"; it must be full or delta");
      return;
    }
    // The 5 and 4 are the lengths of "Date=" and "Ver=", which FinishHeader puts in front of the
    // values. If kHeaderPlain were 240, a version could have 236 bytes and a date 235.
    const size_t limit = kHeaderPlain - (slot == &date_ ? 5 : 4);
    if (slot != &kind_ && value.size() > limit) {
      Error("the " + std::string(key) + " is " + std::to_string(value.size()) +
            " bytes long; at most " + std::to_string(limit) + " fit its record");
      return;
    }
    if (slot == &version_ && VersionStep(value, 1).empty()) {
      Warn(
          "the version does not end in four digits, so the engine looks for no delta "
          "after it");
    }
    slot->text = std::move(value);
  }

  // Emits the three header records in a fixed order, whatever their order in the source. A missing
  // value is emitted as empty, which does no harm because the error reported for it clears the
  // records at the end.
  void FinishHeader() {
    header_done_ = true;
    for (const auto& [slot, key] :
         {std::pair{&version_, "version"}, std::pair{&date_, "date"},
          std::pair{&kind_, "kind"}}) {
      if (!slot->text) Error(std::string("the header lacks its ") + key + " line");
    }
    // A missing or refused kind counts as full, and the records that follow are then checked by
    // the rules of a full source.
    delta_ = kind_.text && *kind_.text == "delta";
    reach_ = ReachCheck(delta_);
    Emit(1, false, "Ver=" + version_.text.value_or(""));
    Emit(1, false, "Date=" + date_.text.value_or(""));
    Emit(1, false, MarkedKindRecord(delta_));
  }

  void SectionLine(std::string_view line) {
    if (!header_done_) FinishHeader();
    const int32_t code = line.back() == ']' && line.size() >= 2
                             ? SectionOfName(line.substr(1, line.size() - 2))
                             : kSectionNone;
    if (code == kSectionNone) {
      Error("unknown section " + EscapeText(line));
      if (open_ != kSectionNone) Close();
      // Records under an unknown section are passed over in silence, so a misspelt name gives one
      // error and not one for each record below it.
      skipping_ = true;
      return;
    }
    skipping_ = false;
    if (code == kSectionEnd) {
      if (open_ == kSectionNone) {
        Error("[End] outside a section");
        return;
      }
      Close();
      return;
    }
    // A new section line closes the section before it, so [End] may be left out between sections.
    if (open_ != kSectionNone) Close();
    open_ = code;
    Emit(2, false, std::string(MarkerText(code)));
  }

  void Close() {
    const bool binary = IsBinarySection(open_);
    std::string marker;
    // In a binary section the marker has to stand after the leading part that RecordPlainLength
    // measures, so filler takes up that part. RecordLine hands MarkerIn the same length.
    if (binary) marker.assign(RecordPlainLength(binary, PrefixLength()), 'a');
    marker += MarkerText(kSectionEnd);
    Emit(2, binary, marker);
    open_ = kSectionNone;
  }

  void RecordLine(std::string_view line) {
    if (skipping_) return;
    if (open_ == kSectionNone) {
      Error("a record outside any section");
      return;
    }
    std::string record;
    const bool removal = delta_ && line.front() == '-';
    if (delta_) {
      if (line.front() != '+' && line.front() != '-') {
        Error("a record of a delta source starts with + or -");
        return;
      }
      record += line.front();
      // The sign is already in the record, and blanks after it are dropped: "+  abc" is parsed as
      // "abc".
      line = Trimmed(line.substr(1));
    }
    std::string bytes;
    std::string error;
    std::vector<std::string> warnings;
    if (!ParseRecordLine(open_, line, &bytes, &warnings, &error)) {
      Error(error);
      return;
    }
    for (const std::string& warning : warnings) Warn(warning);
    record += bytes;
    const bool binary = IsBinarySection(open_);
    const size_t plain = RecordPlainLength(binary, PrefixLength());
    const std::string_view marker = MarkerIn(record, plain, binary);
    if (!marker.empty()) {
      Error("the record's bytes spell the marker \"" + EscapeText(marker) +
            "\", so the engine would read it as one");
      return;
    }
    // Only the part after the plain bytes is padded. With 1 plain byte, a block of 8 and a record
    // of 12 bytes, this is 1 + Padded(11) = 17.
    const size_t stored = plain + Padded(record.size() - plain);
    if (stored > DefinitionsWriter::kMaxBodyRecord) {
      Error("the record is " + std::to_string(stored) +
            " bytes long once padded; at most " +
            std::to_string(DefinitionsWriter::kMaxBodyRecord) + " fit its record");
      return;
    }
    // The reach check gets the bytes without their sign and is told of a removal separately. It
    // must run before open_ changes, and it sees accepted records only.
    reach_.Record(open_, removal, bytes, line_);
    Emit(2, binary, std::move(record));
  }

  size_t PrefixLength() const { return delta_ ? 1 : 0; }

  void Emit(size_t width, bool binary, std::string bytes) {
    result_.file.records.push_back(CompiledRecord{width, binary, std::move(bytes)});
  }

  std::string_view name_;
  CompileResult result_;
  std::vector<LineWarning> warnings_;
  ReachCheck reach_{false};
  size_t line_ = 0;
  bool header_done_ = false;
  bool delta_ = false;
  bool skipping_ = false;
  int32_t open_ = kSectionNone;
  HeaderValue version_;
  HeaderValue date_;
  HeaderValue kind_;
};

}  // namespace

CompileResult CompileSource(std::string_view source, std::string_view source_name) {
  return Compiler(source_name).Run(source);
}

bool WriteCompiled(platform::Platform& platform, const std::string& path,
                   std::string_view key, const CompiledDefinitions& file) {
  DefinitionsWriter writer(platform);
  // When the key is refused or the file cannot be opened, this returns without deleting anything
  // at the path.
  if (!writer.SetKey(key) || !writer.Open(path, file.delta)) return false;
  bool written = true;
  for (const CompiledRecord& record : file.records) {
    writer.SetBinaryHandling(record.binary);
    if (!writer.WriteRecord(record.width, record.bytes)) {
      written = false;
      break;
    }
  }
  written = written && writer.WriteCheck();
  // Close runs even after a failed write, so that the file is no longer open when it is deleted
  // below. A failed close counts as a failed write, and no partial file is left as a result.
  const bool closed = writer.Close();
  if (written && closed) return true;
  platform.DeleteFile(path);
  return false;
}

}  // namespace vellum::defs
