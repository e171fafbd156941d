// Definitions whose texts are far longer than any host's buffer: four threat
// names of 30,000 characters listed for one digest, a long data text, long
// kind and category names, long table entries. Every query writes into heap
// buffers of exactly VELLUM_TEXT_BUFFER_SIZE bytes (AddressSanitizer reports
// one byte past them), and what comes back stays usable: the threats text is
// made of whole names, and a name read back finds its threat.
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/api/api_fixture.h"

#ifndef VELLUM_DEFS_COMMAND
#error "VELLUM_DEFS_COMMAND names the built vellum-defs"
#endif

namespace vellum::test {
namespace {

constexpr size_t kSize = VELLUM_TEXT_BUFFER_SIZE;

// A buffer of exactly the documented size, filled with a byte that is no
// text's terminator.
struct HostBuffer {
  HostBuffer() : bytes(new char[kSize]) { std::memset(bytes.get(), 'z', kSize); }
  char* get() { return bytes.get(); }
  std::string Text() const { return std::string(bytes.get(), strnlen(bytes.get(), kSize)); }
  std::unique_ptr<char[]> bytes;
};

std::string Name(int id) { return "Long.Threat." + std::to_string(id) + "." + std::string(30000, 'n'); }

// A UTF-8 text of two-byte characters, so that a cut in the middle of one
// would show.
std::string Wide(size_t characters) {
  std::string text;
  for (size_t i = 0; i < characters; ++i) text += "\xC3\xA9";  // é
  return text;
}

bool IsWholeUtf8(const std::string& text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : 4;
    if (i + length > text.size()) return false;
    i += length;
  }
  return true;
}

// The file every threat lists by digest: 200 bytes of 'v'.
const std::string kContent(200, 'v');

class CallerBufferBounds : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    const std::string file = folder_ + "/threat.exe";
    std::ofstream(file, std::ios::binary) << kContent;
    file_ = file;
    // The digest of the file, as md5sum gives it.
    const std::string command = "md5sum '" + file + "' > '" + folder_ + "/digest'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream digest_in(folder_ + "/digest");
    std::string digest;
    digest_in >> digest;
    ASSERT_EQ(digest.size(), 32u);

    std::ostringstream source;
    source << "version = 2026.01.0001\ndate = 21 Jan 26\nkind = full\n";
    source << "[SpywareInfo]\n";
    for (int id = 1; id <= 4; ++id) {
      source << id << "|" << Name(id) << "|" << id << "|\\x01\\x02\\x03|" << Wide(10000) << "\n";
    }
    source << "[End]\n[Threats]\n";
    for (int id = 1; id <= 4; ++id) source << id << "|Kind." << std::string(9000, 'k') << "\n";
    source << "[End]\n[Categories]\n";
    for (int id = 1; id <= 3; ++id) source << id << "|Category." << std::string(3000, 'c') << "\n";
    source << "[End]\n[ActiveX]\n";
    for (int id = 1; id <= 4; ++id) source << id << "|Control." << std::string(10000, 'x') << "\n";
    source << "[End]\n[RestrictedIPs]\n192.0.2.1\n[End]\n";
    source << "[RestrictedZones]\nzone." << std::string(10000, 'z') << ".example\n[End]\n";
    source << "[Extensions]\nexe\n[End]\n[MD5]\n";
    for (int id = 1; id <= 4; ++id) source << id << "|" << digest << "\n";
    source << "[End]\n";
    CompileDefinitions("long.defs", source.str());
  }

  std::string file_;
};

TEST_F(CallerBufferBounds, EveryQueryFitsTheDocumentedBufferAndNamesStayWhole) {
  CreateAndLoad();
  ASSERT_EQ(GetError(), 0);
  ASSERT_EQ(FileCheck(0, file_.c_str(), static_cast<vellum_long>(kContent.size())),
            VELLUM_CHECK_FOUND);
  ASSERT_EQ(GetSpywareFirst(), VELLUM_QUERY_OK);

  HostBuffer name, location, threats;
  vellum_long id = 0, kind = 0, lengths[3] = {-1, -1, -1};
  ASSERT_EQ(GetSpywareObject(&id, &kind, &lengths[0], &lengths[1], &lengths[2], name.get(),
                             location.get(), threats.get()),
            VELLUM_QUERY_OK);
  EXPECT_EQ(name.Text(), "threat.exe");
  EXPECT_EQ(location.Text(), folder_ + "/");
  // Each name was cut to the bound when it loaded; four of them do not fit
  // one buffer, so the text holds the first whole name and no separator.
  const std::string first = threats.Text();
  EXPECT_EQ(lengths[2], static_cast<vellum_long>(first.size()));
  EXPECT_EQ(first.size(), kSize - 1);
  EXPECT_EQ(first, Name(1).substr(0, kSize - 1));
  EXPECT_EQ(first.find(','), std::string::npos);

  // The name read back finds its threat: data, code and info.
  HostBuffer data, code, info;
  ASSERT_EQ(GetSpywareData(first.c_str(), &lengths[0], &lengths[1], &lengths[2], data.get(),
                           code.get(), info.get()),
            VELLUM_QUERY_OK);
  EXPECT_EQ(code.Text(), "1");
  EXPECT_EQ(info.Text(), "\x01\x02\x03");
  EXPECT_EQ(lengths[0], static_cast<vellum_long>(data.Text().size()));
  EXPECT_GE(data.Text().size(), kSize - 4);  // cut, never inside a character
  EXPECT_TRUE(IsWholeUtf8(data.Text()));

  const struct {
    const char* what;
    vellum_long (*query)(const char*, vellum_long*, vellum_long*, vellum_long*, char*, char*,
                         char*);
  } ex_queries[] = {{"GetSpywareDataEx", &GetSpywareDataEx}, {"GetSpywareInfoEx", &GetSpywareInfoEx}};
  for (const auto& q : ex_queries) {
    HostBuffer ex_data, ex_kind, categories;
    ASSERT_EQ(q.query(first.c_str(), &lengths[0], &lengths[1], &lengths[2], ex_data.get(),
                      ex_kind.get(), categories.get()),
              VELLUM_QUERY_OK)
        << q.what;
    EXPECT_EQ(ex_kind.Text(), "Kind." + std::string(9000, 'k').substr(0, kSize - 6)) << q.what;
    // Three category names of 3,009 bytes: only the first fits whole.
    EXPECT_EQ(categories.Text(), "Category." + std::string(3000, 'c')) << q.what;
    EXPECT_EQ(lengths[2], 3009) << q.what;
  }
  HostBuffer info_data, info_code, info_info;
  ASSERT_EQ(GetSpywareInfo(first.c_str(), &lengths[0], &lengths[1], &lengths[2], info_data.get(),
                           info_code.get(), info_info.get()),
            VELLUM_QUERY_OK);
  EXPECT_EQ(info_code.Text(), "1");

  // The table walks.
  HostBuffer entry, second;
  vellum_long length = -1, second_length = -1;
  int variants = 0;
  for (vellum_long found = GetVariantFirst(&length, entry.get()); found == VELLUM_QUERY_OK;
       found = GetVariantNext(&length, entry.get())) {
    ++variants;
    EXPECT_EQ(entry.Text(), Name(variants).substr(0, kSize - 1));
    EXPECT_EQ(length, static_cast<vellum_long>(kSize - 1));
  }
  EXPECT_EQ(variants, 4);
  ASSERT_EQ(GetActiveXFirst(&length, entry.get(), &second_length, second.get()), VELLUM_QUERY_OK);
  EXPECT_EQ(entry.Text(), Name(1).substr(0, kSize - 1));
  EXPECT_EQ(second.Text(), ("Control." + std::string(10000, 'x')).substr(0, kSize - 1));
  EXPECT_EQ(second_length, static_cast<vellum_long>(kSize - 1));
  ASSERT_EQ(GetRZoneFirst(&length, entry.get()), VELLUM_QUERY_OK);
  EXPECT_EQ(length, static_cast<vellum_long>(kSize - 1));
  ASSERT_EQ(GetRIPRangeFirst(&length, entry.get()), VELLUM_QUERY_OK);
  EXPECT_EQ(entry.Text(), "192.000.002.001");

  // Trust by the name read back (a detection with a trusted threat is
  // dropped), and the trusted walk into the same size.
  ASSERT_EQ(AddTrust(first.c_str()), 0);
  ASSERT_EQ(GetTrustedFirst(&length, entry.get()), VELLUM_QUERY_OK);
  EXPECT_EQ(entry.Text(), first);
  EXPECT_EQ(FileCheck(1, file_.c_str(), static_cast<vellum_long>(kContent.size())),
            VELLUM_CHECK_NOT_FOUND);
}

}  // namespace
}  // namespace vellum::test
