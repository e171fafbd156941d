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
  // Which tests could apply, from the path alone: a file that no test
  // could match is not reached at all.
  const bool listed = tables->ExtensionListed(ExtensionKey(path));
  const PathParts parts = SplitAtLastSeparator(path);
  const std::string upper_name = UpperAscii(parts.name);
  const bool named = tables->NamesInclusionRule(upper_name);
  const FileDigestIndex& file_digests = tables->FileDigests();
  if (!listed && !named && file_digests.Empty()) return verdict;
  if (!access.Size(&verdict.size)) {
    verdict.vanished = true;
    return verdict;
  }

  const bool in_window =
      verdict.size >= context.minimum_size && verdict.size <= context.maximum_size;
  const bool md5_test = listed && in_window;
  const DigestKinds file_kinds = in_window ? file_digests.KindsFor(verdict.size) : 0;
  if (md5_test || file_kinds != 0) {
    std::string digest;
    Digests digests;
    bool made = false;
    if ((file_kinds & ~kDigestMd5) == 0) {
      // MD5 alone: through the digest cache.
      digest = access.Digest();
      made = IsDigestText(digest) &&
             (file_kinds == 0 || DigestHexBytes(digest, digests.md5.data(), kMd5Size));
      digests.kinds = kDigestMd5;
    } else {
      made = access.ReadDigests(file_kinds | (md5_test ? kDigestMd5 : 0), &digests) ==
             platform::kOk;
      if (made && md5_test) digest = DigestHexText(digests.md5.data(), kMd5Size);
    }
    if (!made && md5_test) {
      verdict.result = kCheckNoDigest;
      return verdict;
    }
    if (made && md5_test) {
      verdict.digest_made = true;
      verdict.digest_found =
          context.digest_index != nullptr
              ? context.digest_index->Threats(digest, &verdict.digest_threats)
              : tables->DigestThreats(digest, &verdict.digest_threats);
      // The text is kept for the record of a rule match only.
      if (named) verdict.digest = std::move(digest);
    }
    if (made && file_kinds != 0) {
      digests.kinds &= file_kinds;
      file_digests.Find(digests, verdict.size, &verdict.file_digest_threats);
    }
    if (verdict.digest_found || !verdict.file_digest_threats.empty()) {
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
