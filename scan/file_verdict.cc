#include "scan/file_verdict.h"

#include "cipher/md5.h"
#include "scan/digest_index.h"
#include "scan/file_check.h"
#include "scan/file_paths.h"
#include "scan/rule_test.h"

namespace vellum {

FileVerdict JudgeFile(const JudgeContext& context, std::string_view path,
                      FileAccess& access) {
  FileVerdict verdict;
  verdict.result = kCheckNotFound;
  const DefinitionTables* tables = context.tables;
  if (tables == nullptr) return verdict;
  // Which tests could apply, from the path alone: a file that neither test
  // could match is not reached at all.
  const bool listed = tables->ExtensionListed(ExtensionKey(path));
  const PathParts parts = SplitAtLastSeparator(path);
  const std::string upper_name = UpperAscii(parts.name);
  const bool named = tables->NamesInclusionRule(upper_name);
  if (!listed && !named) return verdict;
  if (!access.Size(&verdict.size)) {
    verdict.vanished = true;
    return verdict;
  }

  if (listed && verdict.size >= context.minimum_size && verdict.size <= context.maximum_size) {
    std::string digest = access.Digest();
    if (!IsDigestText(digest)) {
      verdict.result = kCheckNoDigest;
      return verdict;
    }
    verdict.digest_made = true;
    verdict.digest_threats = context.digest_index != nullptr
                                 ? context.digest_index->Threats(digest)
                                 : tables->DigestThreats(digest);
    // The text is kept for the record of a rule match only.
    if (named) verdict.digest = std::move(digest);
    if (verdict.digest_threats != nullptr) {
      verdict.result = kCheckFound;
      return verdict;
    }
  }
  if (!named) return verdict;
  verdict.rule = MatchInclusionRule(*tables, UpperAscii(parts.folder), upper_name, verdict.size);
  if (verdict.rule != nullptr) verdict.result = kCheckFound;
  return verdict;
}

}  // namespace vellum
