// The directory scan's digest index answers as the digest table does: the
// threats of each known digest text, none for texts the table does not
// hold (near misses, other letter case, the empty text).
#include "scan/digest_index.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "cipher/md5.h"
#include "definitions/section_codes.h"
#include "definitions/table_handlers.h"
#include "engine/scan_engine.h"
#include "platform/testing/memory_platform.h"

namespace vellum {
namespace {

TEST(DigestIndexTest, AnswersAsTheDigestTableDoes) {
  platform::testing::MemoryPlatform memory;
  ScanEngine engine(memory, 3, 0);
  engine.Tables().ResetTables(DefinitionTableSets::kMainSet);
  DefinitionsHeaderTexts header;
  TableHandlers handlers(engine.Tables(), header);
  std::vector<std::string> known;
  for (int i = 0; i < 300; ++i) {
    const std::string content = "content " + std::to_string(i);
    known.push_back(DigestBuffer(content.data(), content.size()));
    handlers.OnIdText(kSectionMd5, kOperationFull, 1 + i % 7, known.back());
  }
  // A digest listed again: the index names the table's entry for it.
  handlers.OnIdText(kSectionMd5, kOperationFull, 9, known[5]);
  const DefinitionTables& tables = *engine.Tables().Main();
  const DigestIndex index(tables);
  std::vector<std::string> asked = known;
  for (int i = 0; i < 300; i += 37) {
    std::string lower = known[i];
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    asked.push_back(lower);
    asked.push_back(known[i].substr(0, 31));
    asked.push_back(known[i] + "0");
  }
  asked.push_back("");
  asked.push_back(DigestBuffer("not listed", 10));
  int found = 0;
  for (const std::string& text : asked) {
    ThreatIdSet expected;
    ThreatIdSet got;
    const bool known = tables.DigestThreats(text, &expected);
    ASSERT_EQ(index.Threats(text, &got), known) << text;
    if (!known) continue;
    ++found;
    EXPECT_EQ(got, expected) << text << ": the table's own entry";
  }
  EXPECT_EQ(found, 300);
}

}  // namespace
}  // namespace vellum
