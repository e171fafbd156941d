// vellum-defs import: each feed format read into the records of a
// definitions source (the useful rows, and every refused one with its
// reason), the formats told apart, duplicates kept once with both names,
// the summary counts, hostile feeds (long lines and records, deep or large
// JSON, invalid UTF-8, bad quoting) refused with a message and no output,
// and the round trip import, compile, dump.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/testing/memory_platform.h"
#include "tools/defs/defs_command.h"
#include "tools/defs/feed_format.h"
#include "tools/defs/import_command.h"
#include "vellum/build_keys.h"

namespace vellum::defs {
namespace {

using platform::testing::MemoryPlatform;
using Lines = std::vector<std::string>;

// The digests are in lower case, while the importer writes digests in upper case. Feeds use them
// as they stand and expected records pass them through Upper, so a case that uses them also checks
// the change of case.
const std::string kSha256 = "275a021bbfb6489e54d471899f7db9d1663fc695ec2fe2a2c4538aabf651fd0f";
const std::string kSha1 = "3395856ce81f2b7382dee72602f798b642f14140";
const std::string kMd5 = "44d88612fea8a8f36de82e1278abb02f";

// Changes only the ASCII letters a to z, whatever the locale; digits pass through, so a digest
// keeps its length.
std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

struct Imported {
  // The value -1 stands until RunImport's result replaces it.
  int exit = -1;
  std::string err;
  std::string source;  // empty when none was written
};

// Runs the import command in process on the in-memory platform. It reads back out.defs whatever
// the arguments say, so a test that looks at source must pass -o out.defs. The limits are the
// importer's defaults unless a test passes smaller ones.
Imported Import(MemoryPlatform& platform, const std::vector<std::string>& arguments,
                const ImportLimits& limits = ImportLimits()) {
  std::ostringstream err;
  Imported run;
  run.exit = RunImport(arguments, platform, err, limits);
  run.err = err.str();
  // Read after failed runs too: a file that stood there before the run shows up here unchanged. A
  // missing file and an empty one both give "", which is why tests of a failed run also ask
  // platform.Exists.
  run.source = platform.GetFile("out.defs").value_or("");
  return run;
}

// The records of the source as "Section line name", the id resolved to its
// threat's name: "FileSHA256 275A...|* Emotet".
Lines Records(const std::string& source) {
  // Filled from [SpywareInfo] during the same single pass that resolves the ids, so that section
  // must come before the digest and cookie sections. An id not yet seen resolves to an empty name,
  // and the record then ends in a blank.
  std::map<std::string, std::string> names;
  Lines records;
  std::string section;
  std::istringstream lines(source);
  for (std::string line; std::getline(lines, line);) {
    // Only a # in the first column makes a comment; a threat name that starts with # comes after
    // its id and bar, and is kept.
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      // Drops the brackets, taking the closing one to be the last character. The [End] line sets
      // the section to "End", which matches nothing below, so lines between sections are passed
      // over, as are the version, date and kind lines before the first one.
      section = line.substr(1, line.size() - 2);
      continue;
    }
    const size_t bar = line.find('|');
    if (section == "SpywareInfo") {
      const size_t end = line.find('|', bar + 1);
      // The name lies between the first two bars. In "49152|Emotet|255||..." bar is 5 and end is
      // 12, so 12 - 5 - 1 = 6 characters from position 6 give "Emotet".
      names[line.substr(0, bar)] = line.substr(bar + 1, end - bar - 1);
    } else if (section.rfind("File", 0) == 0 || section == "Cookies") {
      // Under [FileSHA256], "49152|275A...|*" becomes "FileSHA256 275A...|* Emotet". Records stay
      // in the order of the source, so the expected lists also fix that order: cookies, MD5,
      // SHA-1, SHA-256, and by digest within a section.
      records.push_back(section + " " + line.substr(bar + 1) + " " + names[line.substr(0, bar)]);
    }
  }
  return records;
}

// Makes one text of the lines, so that a failed comparison shows both lists in full instead of
// stopping at a differing size.
std::string Joined(const Lines& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// --- each format -------------------------------------------------------------------

struct FeedCase {
  const char* name;
  const char* file;
  std::string content;
  Lines records;      // what the source holds
  std::string err;    // standard error, whole, but the last line (the total)
  // kExitInexact goes with a source that was written although some rows were refused; kExitOk with
  // a feed that had no refusals. Skipped rows are counted apart from refused ones.
  int exit;
};

// Runs each case on a platform of its own, so no feed or out.defs of an earlier case can be seen
// by a later one. The cases name no --format, so they also depend on the format being detected
// from the content.
void RunFeedCases(const std::vector<FeedCase>& cases) {
  for (const FeedCase& c : cases) {
    MemoryPlatform platform;
    platform.PutFile(c.file, c.content);
    const Imported run = Import(platform, {c.file, "-o", "out.defs"});
    EXPECT_EQ(run.exit, c.exit) << c.name << "\n" << run.err;
    EXPECT_EQ(Joined(Records(run.source)), Joined(c.records)) << c.name;
    const std::string total = "vellum-defs: import: wrote out.defs: ";
    // The total comes last, so everything before it is the feed's own messages. If it is missing,
    // last is npos and substr returns the whole text, which the comparison below then prints; the
    // checks are EXPECT, so the remaining cases still run.
    const size_t last = run.err.rfind(total);
    EXPECT_NE(last, std::string::npos) << c.name << "\n" << run.err;
    EXPECT_EQ(run.err.substr(0, last), c.err) << c.name;
  }
}

TEST(DefsImport, HashSignatureLines) {
  // A well-formed digest, so its line can be refused for nothing but the size of 68.
  const std::string s256b(64, 'b');
  RunFeedCases({
      {"digests of each length, sizes and names", "sigs.hsb",
       "# a comment\n\n" + kSha256 + ":184:Win.Test.A\n" + kMd5 + ":*:Win.Test.B\r\n" +
           Upper(kSha1) + ":4096:Name:With:Colons\n" + "zz:1:x\n" + s256b + ":68:Small\n" +
           kMd5.substr(1) + "0:12x:Bad\n" + kMd5 + "\n" + kSha1 + "1:*:Long\n" +
           std::string(64, 'c') + ":*:\n",
       {"FileMD5 " + Upper(kMd5) + "|* Win.Test.B",
        "FileSHA1 " + Upper(kSha1) + "|4096 Name:With:Colons",
        "FileSHA256 " + Upper(kSha256) + "|184 Win.Test.A",
        "FileSHA256 " + std::string(64, 'C') + "|* sigs.hsb"},
       "sigs.hsb:6: refused: the digest \"zz\" is not hexadecimal digits\n"
       "sigs.hsb:7: refused: the file's size 68 is outside 100 to 2000000000 bytes, the "
       "sizes of the files a scan digests\n"
       "sigs.hsb:8: refused: the size \"12x\" is neither * nor a decimal number\n"
       "sigs.hsb:9: refused: the line is not HASH:SIZE:NAME\n"
       "sigs.hsb:10: refused: the digest \"" + kSha1 + "1\" has 41 digits; an MD5 digest "
       "has 32, a SHA-1 digest 40, a SHA-256 digest 64\n"
       "sigs.hsb: 4 indicators (2 SHA-256, 1 SHA-1, 1 MD5, 0 cookie sites, 0 duplicates), "
       "0 skipped, 5 refused\n",
       kExitInexact},
  });
}

TEST(DefsImport, HashLists) {
  // Text after # is a comment and gives no name, so the MD5 digest is listed under list.txt. The *
  // before bin.exe is the binary mark that checksum tools print, and is dropped from the name. The
  // second case has nothing refused and shows the exit code going back to kExitOk.
  RunFeedCases({
      {"a digest a line, with a file name or a comment", "list.txt",
       kSha256 + "  evil.exe\n" + kMd5 + " # not a name\n" + kSha1 + " *bin.exe\n\tnothex\n",
       {"FileMD5 " + Upper(kMd5) + "|* list.txt", "FileSHA1 " + Upper(kSha1) + "|* bin.exe",
        "FileSHA256 " + Upper(kSha256) + "|* evil.exe"},
       "list.txt:4: refused: the digest \"nothex\" is not hexadecimal digits\n"
       "list.txt: 3 indicators (1 SHA-256, 1 SHA-1, 1 MD5, 0 cookie sites, 0 duplicates), "
       "0 skipped, 1 refused\n",
       kExitInexact},
      {"every indicator used", "ok.txt", kSha256 + "\n",
       {"FileSHA256 " + Upper(kSha256) + "|* ok.txt"},
       "ok.txt: 1 indicator (1 SHA-256, 0 SHA-1, 0 MD5, 0 cookie sites, 0 duplicates), 0 "
       "skipped, 0 refused\n",
       kExitOk},
  });
}

TEST(DefsImport, MalwareRepositoriesCsv) {
  const std::string header =
      "############\n# Export\n############\n"
      "# \"first_seen_utc\",\"sha256_hash\",\"md5_hash\",\"sha1_hash\",\"reporter\","
      "\"file_name\",\"file_type_guess\",\"mime_type\",\"signature\",\"clamav\"\n";
  RunFeedCases({
      {"quoted rows, a name with a comma and quotes, a row over two lines", "full.csv",
       header +
           "\"2024-01-01 00:00:07\", \"" + kSha256 + "\", \"" + kMd5 + "\", \"" + kSha1 +
           "\", \"anon\", \"a, \"\"quoted\"\" name.exe\", \"exe\", \"x\", \"AgentTesla\", "
           "\"n/a\"\n"
           "\"2024-01-01 00:00:08\", \"" + std::string(64, 'e') +
           "\", \"n/a\", \"n/a\", \"anon\", \"two\nlines.exe\", \"exe\", \"x\", \"n/a\", "
           "\"n/a\"\n"
           "\"2024-01-01 00:00:09\", \"abc\", \"\", \"\", \"anon\", \"x.exe\", \"exe\", "
           "\"x\", \"n/a\", \"n/a\"\n"
           "\"2024\", \"n/a\"\n"
           "\"2024\", \"" + kSha256 + "\" x, \"\", \"\", \"\", \"\", \"\", \"\", \"\"\n"
           "\"2024\", \"open quote\n",
       {"FileMD5 " + Upper(kMd5) + "|* AgentTesla", "FileSHA1 " + Upper(kSha1) + "|* AgentTesla",
        "FileSHA256 " + Upper(kSha256) + "|* AgentTesla",
        "FileSHA256 " + std::string(64, 'E') + "|* two lines.exe"},
       "full.csv:6: warning: the file name holds control characters; each is written as a "
       "blank\n"
       "full.csv:8: refused: the SHA-256 digest \"abc\" has 3 digits; it needs 64\n"
       "full.csv:9: refused: the row has 2 fields; its columns need 4\n"
       "full.csv:10: refused: text after the closing quote of a field\n"
       "full.csv:11: refused: a quoted field runs to the end of the file\n"
       "full.csv: 4 indicators (2 SHA-256, 1 SHA-1, 1 MD5, 0 cookie sites, 0 duplicates), "
       "0 skipped, 4 refused\n",
       kExitInexact},
      {"columns in another order, named by a header row", "order.csv",
       "first_seen_utc,signature,sha1_hash,md5_hash,sha256_hash\n2024,Qakbot,n/a,n/a," +
           kSha256 + "\n",
       {"FileSHA256 " + Upper(kSha256) + "|* Qakbot"},
       "order.csv: 1 indicator (1 SHA-256, 0 SHA-1, 0 MD5, 0 cookie sites, 0 duplicates), 0 "
       "skipped, 0 refused\n",
       kExitOk},
  });
}

TEST(DefsImport, MispCsv) {
  // The event's info names the threat first, then the file name, then the feed: the md5 row has no
  // info and so is listed under dropper.exe. The domain loses its capitals and final dot. The type
  // decides the length wanted, so a 64-digit value under sha1 is refused and not taken as SHA-256.
  // The nine rows are 3 used, 2 skipped and 4 refused. A row needs 7 fields because to_ids is the
  // seventh column; the date and info may be absent.
  RunFeedCases({
      {"digest, named digest and domain rows; others skipped or refused", "misp.csv",
       "uuid,event_id,category,type,value,comment,to_ids,date,event_info\n"
       "a1,1,Payload delivery,sha256," + kSha256 + ",,1,1700000000,Campaign Y\n"
       "a2,1,Payload delivery,filename|md5,\"dropper.exe|" + kMd5 + "\",,1,1700000000,\n"
       "a3,1,Network activity,domain,Evil.Example.,,1,1700000000,Campaign Y\n"
       "a4,1,Network activity,ip-dst,192.0.2.1,,1,1700000000,\n"
       "a5,1,Payload delivery,sha1," + kSha1 + ",,0,1700000000,\n"
       "a6,1,Payload delivery,sha1," + kSha256 + ",,1,1700000000,\n"
       "a7,1,Network activity,domain,\"bad domain!\",,1,1700000000,\n"
       "a8,1,Payload delivery,filename|sha256,noname,,1,1700000000,\n"
       "a9,1\n",
       {"Cookies evil.example Campaign Y", "FileMD5 " + Upper(kMd5) + "|* dropper.exe",
        "FileSHA256 " + Upper(kSha256) + "|* Campaign Y"},
       "misp.csv:7: refused: the SHA-1 digest \"" + kSha256 +
           "\" has 64 digits; it needs 40\n"
           "misp.csv:8: refused: the domain \"bad domain!\" is not a host name (letters, "
           "digits, - and _ in labels joined by .)\n"
           "misp.csv:9: refused: the filename|sha256 value holds no \"|\" between the file's "
           "name and its digest\n"
           "misp.csv:10: refused: the row has 2 fields; its columns need 7\n"
           "misp.csv: 3 indicators (1 SHA-256, 0 SHA-1, 1 MD5, 1 cookie site, 0 "
           "duplicates), 2 skipped (ip-dst 1, sha1 not for detection (to_ids) 1), 4 "
           "refused\n",
       kExitInexact},
  });
}

TEST(DefsImport, MispJson) {
  // The raw strings break off just after the opening quote of a value, so each digest is spliced
  // in as JSON text. The bare 7 is the sixth attribute and has no uuid, so its message gives its
  // position. In the file object, the size of 4096 belongs to the MD5 digest beside it, while the
  // file name gives way to the event's info.
  const std::string event =
      R"({"Event":{"info":"Campaign X","Attribute":[)"
      R"({"uuid":"u1","type":"sha256","value":")" + kSha256 + R"(","to_ids":true},)"
      R"({"uuid":"u2","type":"url","value":"http://x","to_ids":true},)"
      R"({"uuid":"u3","type":"md5","value":"12","to_ids":true},)"
      R"({"uuid":"u4","type":"sha1","value":")" + kSha1 + R"(","to_ids":false},)"
      R"({"uuid":"u5","type":"domain","to_ids":true},)"
      R"(7],)"
      R"("Object":[{"name":"file","uuid":"o1","Attribute":[)"
      R"({"object_relation":"filename","type":"filename","value":"x.dll","to_ids":false},)"
      R"({"object_relation":"size-in-bytes","type":"size-in-bytes","value":"4096"},)"
      R"({"object_relation":"md5","type":"md5","value":")" + kMd5 + R"(","to_ids":true},)"
      R"({"object_relation":"ssdeep","type":"ssdeep","value":"3:a:b","to_ids":true}]},)"
      R"({"name":"domain-ip","uuid":"o2","Attribute":[)"
      R"({"object_relation":"domain","type":"domain","value":"c2.example","to_ids":true}]}]}})";
  // Attributes without a uuid are accepted, and to_ids may be the text "1" as well as true; the
  // second case relies on both. Its sha256 is named B after its event, not b.exe, which shows that
  // each event in an answer supplies its own name.
  RunFeedCases({
      {"an event's attributes and objects", "event.json", event,
       {"Cookies c2.example Campaign X", "FileMD5 " + Upper(kMd5) + "|4096 Campaign X",
        "FileSHA256 " + Upper(kSha256) + "|* Campaign X"},
       "event.json: event 1, attribute u3: refused: the MD5 digest \"12\" has 2 digits; it "
       "needs 32\n"
       "event.json: event 1, attribute u5: refused: the attribute has no type or no value "
       "text\n"
       "event.json: event 1, attribute 6: refused: the attribute is no JSON object\n"
       "event.json: 3 indicators (1 SHA-256, 0 SHA-1, 1 MD5, 1 cookie site, 0 duplicates), "
       "3 skipped (sha1 not for detection (to_ids) 1, ssdeep 1, url 1), 3 refused\n",
       kExitInexact},
      {"a search answer of two events", "answer.json",
       R"({"response":[{"Event":{"info":"A","Attribute":[{"type":"sha1","value":")" + kSha1 +
           R"(","to_ids":"1"}]}},{"Event":{"info":"B","Attribute":[{"type":"filename|sha256","value":"b.exe|)" +
           kSha256 + R"(","to_ids":true}]}}]})",
       {"FileSHA1 " + Upper(kSha1) + "|* A", "FileSHA256 " + Upper(kSha256) + "|* B"},
       "answer.json: 2 indicators (1 SHA-256, 1 SHA-1, 0 MD5, 0 cookie sites, 0 "
       "duplicates), 0 skipped, 0 refused\n",
       kExitOk},
  });
}

TEST(DefsImport, StixBundles) {
  // Builds one indicator object and ends it with a comma, so it can never be the last element of
  // the array. The id and more go in unescaped: more must be valid JSON that starts with a comma,
  // as the revoked flag does.
  const auto indicator = [](const std::string& id, const std::string& pattern,
                            const std::string& more = "") {
    std::string escaped;
    for (char c : pattern) {
      // The pattern becomes a JSON string, so its backslashes and quotes need one more escape. The
      // path in indicator--d has two backslashes in the pattern, four in the JSON and two again
      // once parsed, which the pattern language reads as one.
      if (c == '\\' || c == '"') escaped.push_back('\\');
      escaped.push_back(c);
    }
    return R"({"type":"indicator","spec_version":"2.1","id":")" + id + R"(","pattern":")" +
           escaped + R"(","pattern_type":"stix")" + more + "},";
  };
  // The malware and relationship objects come after the indicators they name, so a threat's name
  // is not known when its indicator is met. Indicators a and d are linked to Emotet, which wins
  // over the file name e.exe; b and c have no link and fall back to bundle.json. In c, the one
  // size applies to both digests of the IN list.
  const std::string bundle =
      R"({"type":"bundle","id":"bundle--1","objects":[)" +
      indicator("indicator--a", "[file:hashes.'SHA-256' = '" + kSha256 +
                                    "' AND file:name = 'e.exe']") +
      indicator("indicator--b", "[file:hashes.MD5 = '" + kMd5 + "'] OR [file:hashes.sha1 = '" +
                                    kSha1 + "']") +
      indicator("indicator--c", "[file:hashes.SHA256 IN ('" + std::string(64, '1') + "', '" +
                                    std::string(64, '2') + "') AND file:size = 500]") +
      indicator("indicator--d",
                "([file:hashes.'SHA-1' = '" + std::string(40, '3') +
                    "' AND file:parent_directory_ref.path = 'C:\\\\x'] FOLLOWEDBY "
                    "[domain-name:value = 'Bad.Example']) WITHIN 60 SECONDS") +
      indicator("indicator--e", "[ipv4-addr:value = '192.0.2.1']") +
      indicator("indicator--f", "[file:hashes.'SHA-512' = 'ab']") +
      indicator("indicator--g", "[file:hashes.'SHA-256' = ") +
      indicator("indicator--h", "[file:hashes.MD5 LIKE '44d8%']") +
      indicator("indicator--i", "[file:hashes.MD5 = '" + std::string(32, '9') + "']",
                R"(,"revoked":true)") +
      R"({"type":"indicator","id":"indicator--j","pattern":"rule x {}","pattern_type":"yara"},)"
      R"({"type":"malware","id":"malware--m","name":"Emotet","is_family":true},)"
      R"({"type":"relationship","id":"relationship--r","relationship_type":"indicates",)"
      R"("source_ref":"indicator--a","target_ref":"malware--m"},)"
      R"({"type":"relationship","id":"relationship--s","relationship_type":"indicates",)"
      R"("source_ref":"indicator--d","target_ref":"malware--m"}]})";
  // The 7 indicators are one from a and two each from b, c and d. A comparison that cannot be used
  // in d brings a warning and its digest is still listed, while f, g and h have nothing usable and
  // are refused.
  RunFeedCases({
      {"hash comparisons in every spelling; the malware's name by relationship",
       "bundle.json", bundle,
       {"Cookies bad.example Emotet", "FileMD5 " + Upper(kMd5) + "|* bundle.json",
        "FileSHA1 " + std::string(40, '3') + "|* Emotet",
        "FileSHA1 " + Upper(kSha1) + "|* bundle.json",
        "FileSHA256 " + std::string(64, '1') + "|500 bundle.json",
        "FileSHA256 " + std::string(64, '2') + "|500 bundle.json",
        "FileSHA256 " + Upper(kSha256) + "|* Emotet"},
       "bundle.json: indicator--d: warning: the comparison file:parent_directory_ref.path = "
       "is no file hash, name or size; what the pattern finds is listed without it\n"
       "bundle.json: indicator--f: refused: file:hashes.'SHA-512' is no digest a scan "
       "computes (MD5, SHA-1, SHA-256)\n"
       "bundle.json: indicator--g: refused: the pattern cannot be read: expected a value, "
       "found end of the pattern\n"
       "bundle.json: indicator--h: refused: file:hashes.MD5 is compared with LIKE; only = "
       "with a digest's text finds a file\n"
       "bundle.json: 7 indicators (3 SHA-256, 2 SHA-1, 1 MD5, 1 cookie site, 0 duplicates), "
       "3 skipped (ipv4-addr pattern 1, revoked indicator 1, yara pattern 1), 3 refused\n",
       kExitInexact},
  });
}

// --- formats told apart ---------------------------------------------------------------

TEST(DefsImport, TellsTheFormatFromTheContent) {
  // A colon after the digest separates signatures from a plain list, and top-level keys separate
  // the JSON formats. The UTF-16 text holds NUL bytes, so its length of 6 is given explicitly. Its
  // literal is split because a digit right after \xFE or \0 would be read as part of the escape.
  const struct {
    const char* why;
    std::string head;
    FeedFormat format;
  } cases[] = {
      {"a signature line", kMd5 + ":68:Eicar\n", FeedFormat::kHashSignatures},
      {"a signature after comments", "# x\n\n" + kSha256 + ":*:X\n", FeedFormat::kHashSignatures},
      {"a digest alone", Upper(kSha1) + "\n", FeedFormat::kHashList},
      {"a digest and a name", kSha256 + "  a.exe\n", FeedFormat::kHashList},
      {"the repositories' header comment", "# \"first_seen_utc\",\"sha256_hash\"\n",
       FeedFormat::kSamplesCsv},
      {"the repositories' header row", "first_seen_utc,sha256_hash\n", FeedFormat::kSamplesCsv},
      {"MISP's header row", "uuid,event_id,category,type,value,comment,to_ids,date\n",
       FeedFormat::kMispCsv},
      {"a STIX bundle", " {\"type\": \"bundle\", \"objects\": []}", FeedFormat::kStix},
      {"a STIX indicator list", "[{\"spec_version\":\"2.1\"}]", FeedFormat::kStix},
      {"a MISP event", "{\"Event\" : {}}", FeedFormat::kMispJson},
      {"a MISP search answer", "{\"response\":[]}", FeedFormat::kMispJson},
      {"other JSON", "{\"a\":1}", FeedFormat::kUnknown},
      {"a digest of another length", std::string(50, 'a') + "\n", FeedFormat::kUnknown},
      {"prose", "hello world\n", FeedFormat::kUnknown},
      {"UTF-16", std::string("\xFF\xFE" "4\0" "4\0", 6), FeedFormat::kUnknown},
      {"nothing", "", FeedFormat::kUnknown},
  };
  for (const auto& c : cases) {
    // Compares names rather than enumerators, so that a failure prints the format in words.
    EXPECT_EQ(FeedFormatName(DetectFeedFormat(c.head)), FeedFormatName(c.format)) << c.why;
  }
}

TEST(DefsImport, FormatNamedByOption) {
  MemoryPlatform platform;
  // A list read as signatures gives no usable line: an error, and no source.
  platform.PutFile("list.txt", kSha256 + "\n");
  // The same content without --format is detected as a hash list and imports cleanly, so this
  // failure shows that the option overrules detection.
  Imported run = Import(platform, {"--format", "hash-signatures", "list.txt", "-o", "out.defs"});
  EXPECT_EQ(run.exit, kExitError);
  EXPECT_EQ(run.source, "");
  // The empty source above would also match an empty file; this rules out that one was created.
  EXPECT_FALSE(platform.Exists("out.defs"));
  EXPECT_EQ(run.err,
            "list.txt:1: refused: the line is not HASH:SIZE:NAME\n"
            "list.txt: 0 indicators (0 SHA-256, 0 SHA-1, 0 MD5, 0 cookie sites, 0 "
            "duplicates), 0 skipped, 1 refused\n"
            "list.txt: error: the feed gives no indicator that can be used\n"
            "vellum-defs: import: nothing written, as a feed gave nothing to use\n");
  // Prose named as a hash list.
  platform.PutFile("names.txt", "hello\n");
  // No --format is passed, so the text goes through detection, which settles on no format; the
  // .txt ending is no help to it. The message has to list the accepted names, since the user must
  // choose one.
  run = Import(platform, {"names.txt", "-o", "out.defs"});
  EXPECT_EQ(run.exit, kExitError);
  EXPECT_EQ(run.err,
            "names.txt: error: the feed's format cannot be told from its content; name it "
            "with --format (hash-signatures, hash-list, samples-csv, misp-csv, misp-json or "
            "stix)\n"
            "vellum-defs: import: nothing written, as a feed gave nothing to use\n");
}

// --- duplicates, ids, summary -----------------------------------------------------------

TEST(DefsImport, DuplicatesAreKeptOnceWithBothNames) {
  MemoryPlatform platform;
  // Exactly 20474 days after the epoch, so midnight UTC. The source's date line comes from the
  // platform's clock, and the comparison of the whole source below would change from day to day
  // without a fixed time.
  platform.SetNow(1768953600);  // 21 Jan 2026
  platform.PutFile("a.hsb", kSha256 + ":*:Emotet\n" + kMd5 + ":*:Emotet\n");
  // The same digest twice, once in capitals, to show that duplicates are matched without regard to
  // case.
  platform.PutFile("b.txt", Upper(kSha256) + "  loader.exe\n" + kSha256 + "\n");
  const Imported run = Import(platform, {"a.hsb", "b.txt", "-o", "out.defs"});
  EXPECT_EQ(run.exit, kExitOk);
  // The first name met keeps the record, so Emotet stays the threat and the later names go into
  // its description, each with its feed. Both digests share the one threat, and it has 49152, the
  // first id when --first-id is absent.
  EXPECT_EQ(run.source,
            "# Published indicators imported by vellum-defs import from:\n"
            "#   a.hsb\n#   b.txt\n"
            "version = import.0001\ndate = 21 Jan 26\nkind = full\n\n"
            "[SpywareInfo]\n"
            "49152|Emotet|255||Published indicators imported from a.hsb; some also listed as "
            "loader.exe (b.txt), b.txt (b.txt)\n"
            "[End]\n\n"
            "[FileMD5]\n49152|" + Upper(kMd5) + "|*\n[End]\n\n"
            "[FileSHA256]\n49152|" + Upper(kSha256) + "|*\n[End]\n\n"
            "[Threats]\n255|Imported indicator\n[End]\n");
  // A feed's indicator count includes its duplicates: b.txt adds no digest, yet counts 2
  // indicators and is not treated as a feed with nothing to use.
  EXPECT_EQ(run.err,
            "a.hsb: 2 indicators (1 SHA-256, 0 SHA-1, 1 MD5, 0 cookie sites, 0 duplicates), "
            "0 skipped, 0 refused\n"
            "b.txt: 2 indicators (0 SHA-256, 0 SHA-1, 0 MD5, 0 cookie sites, 2 duplicates), 0 "
            "skipped, 0 refused\n"
            "vellum-defs: import: wrote out.defs: 1 threat, 1 SHA-256, 0 SHA-1, 1 MD5 digest, "
            "0 cookie sites; 2 duplicates, 0 skipped, 0 refused\n");
}

TEST(DefsImport, ThreatIdsStartAtTheFirstIdAndShareTheRangeLeft) {
  MemoryPlatform platform;
  platform.PutFile("a.hsb", std::string(64, '1') + ":*:One\n" + std::string(64, '2') +
                                ":*:Two\n" + std::string(64, '3') + ":*:One\n");
  // Ids go to names in the order they are first met: One gets 100, Two gets 101, and the third
  // digest returns to 100 because its name already has an id.
  Imported run = Import(platform, {"a.hsb", "-o", "out.defs", "--first-id", "100"});
  EXPECT_EQ(run.exit, kExitOk) << run.err;
  EXPECT_NE(run.source.find("100|One|"), std::string::npos);
  EXPECT_NE(run.source.find("101|Two|"), std::string::npos);
  EXPECT_NE(run.source.find("100|" + std::string(64, '3') + "|*"), std::string::npos);
  // One id left: it goes to the feed's own threat, which takes every digest.
  run = Import(platform, {"a.hsb", "-o", "out.defs", "--first-id", "65535"});
  EXPECT_EQ(run.exit, kExitOk) << run.err;
  EXPECT_EQ(Joined(Records(run.source)), "FileSHA256 " + std::string(64, '1') + "|* a.hsb\n" +
                                             "FileSHA256 " + std::string(64, '2') + "|* a.hsb\n" +
                                             "FileSHA256 " + std::string(64, '3') + "|* a.hsb\n");
  EXPECT_NE(run.err.find("a.hsb: warning: 2 threat names found no id from 65535 to 65535; "
                         "their indicators are listed under the threat \"a.hsb\"\n"),
            std::string::npos)
      << run.err;
  // The names that got no id remain readable in the description of the threat that took their
  // digests.
  EXPECT_NE(run.source.find("65535|a.hsb|255||Published indicators imported from a.hsb; some "
                            "also listed as One, Two\n"),
            std::string::npos)
      << run.source;
}

TEST(DefsImport, AFeedNamedByItsImporterNamesItsThreatsOnce) {
  // As `vellum feeds add a.txt b.hsb c.hsb --name lab` imports: the files
  // under the one feed name, which names the threats' feed (once, however
  // many of its files gave the threat) and the threat of the digests that
  // come without a name.
  MemoryPlatform platform;
  platform.PutFile("a.txt", kSha256 + "\n");
  platform.PutFile("b.hsb", kMd5 + ":*:Emotet\n");
  platform.PutFile("c.hsb", kSha1 + ":*:Emotet\n");
  std::ostringstream err;
  // One set gathers the files, which is how names and duplicates are matched across them. It is
  // built on err, so err is declared first and outlives it.
  IndicatorSet set(err);
  for (const char* feed : {"a.txt", "b.hsb", "c.hsb"}) {
    // kUnknown asks for detection, so a plain list and signature files go through the same call.
    // The last argument takes the place of the file's name as the feed's name. A failure stops the
    // test, as the counts below need all three files.
    ASSERT_TRUE(ImportFeed(platform, feed, FeedFormat::kUnknown, set, err, "lab")) << err.str();
  }
  std::string error;
  // 50000 is the first id to hand out: the feed's own threat gets it, as its digest came first,
  // and Emotet gets 50001.
  ASSERT_TRUE(set.WriteSource(platform, "out.defs", 50000, &error)) << error;
  EXPECT_EQ(set.WrittenThreatNames(), (std::vector<std::string>{"lab", "Emotet"}));
  // The three files give one digest of each length, so each index counts 1. Comparing vectors
  // shows the four counts together when one is wrong.
  EXPECT_EQ((std::vector<size_t>{set.DigestCount(0), set.DigestCount(1), set.DigestCount(2),
                                 set.CookieCount()}),
            (std::vector<size_t>{1, 1, 1, 0}));
  const std::string source = platform.GetFile("out.defs").value_or("");
  EXPECT_NE(source.find("50000|lab|255||Published indicators imported from lab\n"),
            std::string::npos)
      << source;
  // The line end is part of the text searched for: it proves that the description stops after one
  // "lab", although two files gave Emotet.
  EXPECT_NE(source.find("50001|Emotet|255||Published indicators imported from lab\n"),
            std::string::npos)
      << source;
  // A feed that gives nothing says so and is refused.
  platform.PutFile("none.txt", "# nothing here\n");
  // With the format named, detection plays no part and the refusal can only come from the lack of
  // indicators. The source has already been written and read back, so this call cannot disturb the
  // checks above.
  EXPECT_FALSE(ImportFeed(platform, "none.txt", FeedFormat::kHashList, set, err, "lab"));
  EXPECT_NE(err.str().find("none.txt: error: the feed gives no indicator that can be used"),
            std::string::npos)
      << err.str();
}

TEST(DefsImport, BadArguments) {
  // The -o a.txt case would overwrite the feed being read. The ids 0 and 65536 are the values just
  // outside the accepted range at either end.
  const struct {
    Lines arguments;
    std::string problem;
  } cases[] = {
      {{"a.txt"}, "import takes FEED... and -o SOURCE"},
      {{"-o", "out.defs"}, "import takes FEED... and -o SOURCE"},
      {{"a.txt", "-o", "a.txt"}, "-o a.txt names a feed"},
      {{"a.txt", "-o", "out.defs", "--format", "yaml"},
       "unknown format yaml (formats: hash-signatures, hash-list, samples-csv, misp-csv, "
       "misp-json or stix)"},
      {{"a.txt", "-o", "out.defs", "--first-id", "0"}, "--first-id 0 is not a number from 1 to 65535"},
      {{"a.txt", "-o", "out.defs", "--first-id", "65536"},
       "--first-id 65536 is not a number from 1 to 65535"},
      {{"a.txt", "-o", "out.defs", "--first-id"}, "--first-id needs a number"},
      {{"a.txt", "-o", "out.defs", "-x"}, "unknown option -x"},
  };
  for (const auto& c : cases) {
    MemoryPlatform platform;
    // The feed exists and is good, so the arguments are the only thing that can fail. Standard
    // error is compared whole, which shows that the run stopped at the arguments and printed
    // nothing about the feed.
    platform.PutFile("a.txt", kSha256 + "\n");
    const Imported run = Import(platform, c.arguments);
    EXPECT_EQ(run.exit, kExitError) << c.problem;
    EXPECT_EQ(run.err, "vellum-defs: " + c.problem +
                           "\nusage: vellum-defs import FEED... -o SOURCE [--format F] "
                           "[--first-id N]\n");
    EXPECT_FALSE(platform.Exists("out.defs")) << c.problem;
  }
}

// --- hostile feeds -------------------------------------------------------------------

TEST(DefsImport, HostileFeedsGetAMessageAndNoPartialOutput) {
  // Small bounds keep the feeds short, yet leave room for good rows: a bare SHA-256 line is 64
  // bytes against 100. The nesting limits of 64 and 32 in the messages are not among those set
  // here.
  ImportLimits small;
  small.max_line = 100;
  small.max_record = 200;
  small.max_json = 1000;
  // The large JSON is 18 bytes of opening, 2000 of text and 3 of closing, hence 2021. The deep one
  // is only 210 bytes, so it meets the nesting limit and not the size limit. The long CSV record
  // has line ends inside its quotes: the reader must follow the quotes even while discarding, or
  // the good row after it would be lost. The line end in an indicator's id is written \x0A, so one
  // id cannot make two message lines.
  const struct {
    const char* why;
    std::string content;
    std::string message;  // on standard error
    int exit;
  } cases[] = {
      {"a line longer than the bound, then a good one",
       std::string(5000, 'a') + "\n" + kSha256 + "\n",
       "feed:1: refused: the line is longer than 100 bytes\n", kExitInexact},
      {"a CSV record longer than the bound",
       "uuid,event_id,category,type,value,comment,to_ids\nu,1,c,sha256,\"" +
           std::string(500, 'a') + "\n\n\",,1\nu,1,c,sha256," + kSha256 + ",,1\n",
       "feed:2: refused: the record is longer than 200 bytes\n", kExitInexact},
      {"invalid UTF-8 in a name", kSha256 + ":*:Bad\xC3\x28Name\xFF\n",
       "feed:1: warning: the threat name is not valid UTF-8; each byte that is not is written ?\n",
       kExitOk},
      {"JSON nested deeper than its bound",
       "{\"Event\":" + std::string(100, '[') + std::string(100, ']') + "}",
       "feed: refused: the JSON is nested deeper than 64 levels\n", kExitError},
      {"JSON larger than its bound", "{\"Event\":{\"info\":\"" + std::string(2000, 'x') + "\"}}",
       "feed: refused: the JSON feed is 2021 bytes; at most 1000 are read (split it)\n",
       kExitError},
      {"invalid UTF-8 inside JSON", "{\"Event\":{\"info\":\"\xFF\"}}", "the JSON cannot be read: ",
       kExitError},
      {"JSON cut short", "{\"Event\":{\"Attribute\":[", "the JSON cannot be read: ", kExitError},
      {"a STIX pattern nested too deep",
       "{\"type\":\"bundle\",\"objects\":[{\"type\":\"indicator\",\"id\":\"indicator--x\","
       "\"pattern\":\"" + std::string(40, '(') + "\"}]}",
       "feed: indicator--x: refused: the pattern cannot be read: it is nested deeper than 32 "
       "levels\n",
       kExitError},
      {"an indicator id holding a line end",
       "{\"type\":\"bundle\",\"objects\":[{\"type\":\"indicator\",\"id\":\"x\\nfake: "
       "refused\",\"pattern\":\"[\"}]}",
       "feed: x\\x0Afake: refused: refused: the pattern cannot be read: ", kExitError},
      {"only refused lines", kSha256 + ":68:Small\n", "feed: error: the feed gives no indicator that can be used\n",
       kExitError},
  };
  for (const auto& c : cases) {
    MemoryPlatform platform;
    // An older source stands in the way, so a failed run can be seen to leave it as it was.
    platform.PutFile("out.defs", "the source before");
    platform.PutFile("feed", c.content);
    const Imported run = Import(platform, {"feed", "-o", "out.defs"}, small);
    EXPECT_EQ(run.exit, c.exit) << c.why << "\n" << run.err;
    // A search and not a full comparison, because some expected messages stop before the detail
    // that follows "cannot be read: ".
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.why << "\n" << run.err;
    // Checked after successes as well as failures: no temporary file may stay behind in either
    // case.
    EXPECT_FALSE(platform.Exists("out.defs.tmp")) << c.why;
    if (c.exit == kExitError) {
      EXPECT_EQ(run.source, "the source before") << c.why;
    } else {
      // The text put there beforehand has no such section, so finding it shows that the file was
      // replaced and that the good digest got through.
      EXPECT_NE(run.source.find("[FileSHA256]"), std::string::npos) << c.why;
    }
  }
  // Invalid UTF-8 is written ? in the name.
  MemoryPlatform platform;
  // 0xC3 opens a two-byte sequence, but 0x28 is a plain "(" and cannot continue it. Only the 0xC3
  // becomes ?, and the bracket survives; 0xFF is never valid UTF-8 and becomes the second ?.
  platform.PutFile("feed", kSha256 + ":*:Bad\xC3\x28Name\xFF\n");
  EXPECT_EQ(Joined(Records(Import(platform, {"feed", "-o", "out.defs"}).source)),
            "FileSHA256 " + Upper(kSha256) + "|* Bad?(Name?\n");
}

TEST(DefsImport, FeedsLongerThanOneReadAreReadWhole) {
  // Thousands of rows, so that lines, quotes and doubled quotes fall on the
  // boundaries of the reads: every row is read, none twice.
  const auto digest = [](size_t i, size_t digits) {
    std::string text(digits, '0');
    for (size_t at = digits; i != 0; i /= 16) text[--at] = "0123456789abcdef"[i % 16];
    return text;
  };
  // Gives more than 200,000 bytes of each feed. The list needs a threat for each row and the CSV
  // one more, 3001 ids in all; the 16384 from 49152 to 65535 hold them, but a much larger count
  // would run out and change the names.
  constexpr size_t kRows = 3000;
  std::string list;
  std::string csv = "uuid,event_id,category,type,value,comment,to_ids,event_info\n";
  for (size_t i = 1; i <= kRows; ++i) {
    list += digest(i, 64) + "  file" + std::to_string(i) + ".exe\n";
    // The file name has doubled quotes and the comment a line end, so a read may stop inside
    // either. The info is E in each row, which puts these digests under one threat.
    csv += "u,1,c,filename|md5,\"a \"\"b\"\"|" + digest(i, 32) + "\",\"x\ny\",1,E\n";
  }
  MemoryPlatform platform;
  platform.PutFile("list.txt", list);
  platform.PutFile("misp.csv", csv);
  const Imported run = Import(platform, {"list.txt", "misp.csv", "-o", "out.defs"});
  // The error text is cut to 2000 bytes, as a broken reader could report thousands of rows.
  EXPECT_EQ(run.exit, kExitOk) << run.err.substr(0, 2000);
  EXPECT_NE(run.err.find("list.txt: 3000 indicators (3000 SHA-256, 0 SHA-1, 0 MD5"),
            std::string::npos)
      << run.err.substr(0, 2000);
  EXPECT_NE(run.err.find("misp.csv: 3000 indicators (0 SHA-256, 0 SHA-1, 3000 MD5"),
            std::string::npos)
      << run.err.substr(0, 2000);
  const Lines records = Records(run.source);
  // Must hold before front and back are used, since both are undefined on an empty vector. An
  // exact count also catches a row that was lost or split in two.
  ASSERT_EQ(records.size(), 2 * kRows);
  // MD5 records come before SHA-256 ones and are sorted by digest, so the first record is row 1 of
  // the CSV and the last is row 3000 of the list.
  EXPECT_EQ(records.front(), "FileMD5 " + Upper(digest(1, 32)) + "|* E");
  EXPECT_EQ(records.back(), "FileSHA256 " + Upper(digest(kRows, 64)) + "|* file3000.exe");
}

TEST(DefsImport, AnOutputThatCannotBeWrittenLeavesNothing) {
  MemoryPlatform platform;
  platform.PutFile("a.txt", kSha256 + "\n");
  std::ostringstream err;
  // The feed is good and only the output's directory is absent, so the failure comes at the
  // writing step. RunImport is called directly because the Import helper looks only at out.defs.
  EXPECT_EQ(RunImport({"a.txt", "-o", "missing/out.defs"}, platform, err), kExitError);
  EXPECT_NE(err.str().find("vellum-defs: cannot write missing/out.defs\n"), std::string::npos);
  EXPECT_FALSE(platform.Exists("missing/out.defs.tmp"));
  EXPECT_FALSE(platform.Exists("missing/out.defs"));
}

// --- the round trip -------------------------------------------------------------------------

TEST(DefsImport, ImportedSourceCompilesAndDumpsItsDigests) {
  MemoryPlatform platform;
  // Names that could upset the source's syntax: a bar is the field separator, a backslash needs
  // escaping, and a # begins a comment at the start of a line.
  platform.PutFile("a.hsb", kSha256 + ":184:Win.Test|Pipe\\Slash\n" + kMd5 + ":*:#Hash\n");
  // This CSV has no event_info column, so its domain and digest are named after the file, b.csv.
  platform.PutFile("b.csv",
                   "uuid,event_id,category,type,value,comment,to_ids\nu,1,c,domain,t.example,,1\n"
                   "u,1,c,sha1," + kSha1 + ",,1\n");
  ASSERT_EQ(Import(platform, {"a.hsb", "b.csv", "-o", "out.defs"}).exit, kExitOk);
  std::ostringstream out;
  std::ostringstream err;
  // The compile and the dump below are given the same key, so the dump reads back what the compile
  // wrote.
  ASSERT_EQ(RunDefsCommand({"compile", "out.defs", "-o", "out.dat"}, platform, keys::kLoadKey,
                           out, err),
            kExitOk)
      << err.str();
  // Silence shows that the compiler takes the importer's source without even a warning, including
  // the altered names.
  EXPECT_EQ(err.str(), "");
  ASSERT_EQ(RunDefsCommand({"dump", "out.dat"}, platform, keys::kLoadKey, out, err), kExitOk);
  // The dump prints the same section syntax, so Records reads it too. The bar has become / for
  // good, as it would split the field. The backslash appears doubled because the dump writes it
  // escaped and Records does not undo that.
  EXPECT_EQ(Joined(Records(out.str())),
            "Cookies t.example b.csv\n"
            "FileMD5 " + Upper(kMd5) + "|* #Hash\n"
            "FileSHA1 " + Upper(kSha1) + "|* b.csv\n"
            "FileSHA256 " + Upper(kSha256) + "|184 Win.Test/Pipe\\\\Slash\n");
}

}  // namespace
}  // namespace vellum::defs
