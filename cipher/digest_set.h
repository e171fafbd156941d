// DigestSet: any of MD5, SHA-1 and SHA-256 over one stream of bytes, in one
// pass: the digests chosen when it starts are each fed every byte, and those
// not chosen are never made. MD5 is the engine's own (md5.h); SHA-1 and
// SHA-256 come from the machine's hashing library (platform/hash_backend.h),
// or from a test's opener.
//
// Failures are return values: a hash that cannot be opened fails Start, one
// that fails later fails Finish. A DigestSet belongs to one thread at a time.
#ifndef VELLUM_CIPHER_DIGEST_SET_H_
#define VELLUM_CIPHER_DIGEST_SET_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cipher/md5.h"
#include "platform/hash_backend.h"
#include "platform/platform.h"

namespace vellum {

// The digests a DigestSet can compute, one bit each.
using DigestKinds = unsigned;
inline constexpr DigestKinds kDigestMd5 = 1;
inline constexpr DigestKinds kDigestSha1 = 2;
inline constexpr DigestKinds kDigestSha256 = 4;
inline constexpr DigestKinds kEveryDigest = kDigestMd5 | kDigestSha1 | kDigestSha256;

// The digest bytes of one stream; only those named in `kinds` are filled
// (the others stay zero).
struct Digests {
  DigestKinds kinds = 0;
  std::array<uint8_t, kMd5Size> md5{};
  std::array<uint8_t, platform::kSha1Size> sha1{};
  std::array<uint8_t, platform::kSha256Size> sha256{};
};

// The upper-case hexadecimal text of `count` digest bytes.
std::string DigestHexText(const uint8_t* bytes, size_t count);
// The `count` bytes of a text of 2 * count hexadecimal digits (either case)
// into `bytes`; false (bytes unchanged) for any other text.
bool DigestHexBytes(std::string_view text, uint8_t* bytes, size_t count);

class DigestSet {
 public:
  DigestSet();
  ~DigestSet();
  DigestSet(const DigestSet&) = delete;
  DigestSet& operator=(const DigestSet&) = delete;

  // Starts the digests of `kinds` (bits outside kEveryDigest are ignored),
  // nothing hashed, opening SHA-1 and SHA-256 through `open`. kOk; or the
  // first error `open` gave, and then nothing is started: Update does
  // nothing and Finish answers that error. Starting again drops what was
  // hashed before.
  platform::Error Start(DigestKinds kinds, platform::HashOpener open = platform::OpenHash);

  // Feeds `count` more bytes to every digest started (none when the set was
  // not started, or is used up).
  void Update(const void* bytes, size_t count);

  // kOk and every digest started in *digests (its kinds say which); or the
  // first error of Start, Update or the finish, and *digests is left empty
  // (kInvalidHandle for a set not started or used up). The set is used up
  // either way: Start it again to reuse it.
  platform::Error Finish(Digests* digests);

 private:
  void Clear();

  DigestKinds kinds_ = 0;
  platform::Error error_ = platform::kInvalidHandle;  // not started
  std::optional<Md5Context> md5_;
  std::unique_ptr<platform::Hash> sha1_;
  std::unique_ptr<platform::Hash> sha256_;
};

}  // namespace vellum

#endif  // VELLUM_CIPHER_DIGEST_SET_H_
