// DigestFileByHandle, DigestFileByStream and DigestsOfFile over the in-memory
// platform: digests of whole files, and what each form gives for a file it
// cannot read.
#include "cipher/file_digest.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "cipher/digest_set.h"
#include "cipher/md5.h"
#include "platform/hash_backend.h"
#include "platform/testing/fault_platform.h"
#include "platform/testing/forwarding_platform.h"
#include "platform/testing/memory_platform.h"
#include "support/digests_of.h"

namespace vellum {
namespace {

using platform::testing::FaultKind;
using platform::testing::FaultPlatform;
using platform::testing::ForwardingPlatform;
using platform::testing::MemoryPlatform;

// The MD5 of zero bytes as upper-case hex. The handle form gives this same text for an empty file
// and for one it cannot open, so its answer alone does not tell the two apart.
constexpr char kEmptyDigest[] = "D41D8CD98F00B204E9800998ECF8427E";

// Builds content whose length is what matters to the tests. Byte i is (i * 13 + 5) mod 256, so it
// starts 5, 18, 31 and wraps at i = 20, where 265 becomes 9. As 13 is odd, all 256 byte values
// appear before the pattern repeats.
std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 13 + 5);
  return bytes;
}

// Records the size of every read asked of the files it opens.
class ReadSizePlatform final : public ForwardingPlatform {
 public:
  using ForwardingPlatform::ForwardingPlatform;
  platform::Error OpenForReading(
      const std::string& path,
      std::unique_ptr<platform::ReadableFile>* file) override {
    std::unique_ptr<platform::ReadableFile> inner;
    const platform::Error error = target().OpenForReading(path, &inner);
    // Only a successful open is wrapped. On an error `*file` stays as the caller left it and the
    // target's error passes through unchanged. The wrapper keeps a pointer to `sizes_`, so this
    // platform must outlive the files it hands out.
    if (error == platform::kOk) {
      *file = std::make_unique<RecordingFile>(std::move(inner), &sizes_);
    }
    return error;
  }
  const std::vector<size_t>& sizes() const { return sizes_; }

 private:
  class RecordingFile final : public platform::ReadableFile {
   public:
    RecordingFile(std::unique_ptr<ReadableFile> inner, std::vector<size_t>* sizes)
        : inner_(std::move(inner)), sizes_(sizes) {}
    platform::Error Read(void* buffer, size_t count, size_t* got) override {
      // Notes the size asked for, not the size obtained, and does so before forwarding. The read
      // that finds the end of the file is therefore counted like the others.
      sizes_->push_back(count);
      return inner_->Read(buffer, count, got);
    }

   private:
    std::unique_ptr<ReadableFile> inner_;
    std::vector<size_t>* sizes_;
  };
  // Grows over all files opened through this platform and is never cleared, so a test that counts
  // reads for one call needs a fresh recorder.
  std::vector<size_t> sizes_;
};

// Throws from the open, or from every read, as a misbehaving backend might.
class ThrowingPlatform final : public ForwardingPlatform {
 public:
  ThrowingPlatform(platform::Platform& target, bool on_open)
      : ForwardingPlatform(target), on_open_(on_open) {}
  platform::Error OpenForReading(
      const std::string& path,
      std::unique_ptr<platform::ReadableFile>* file) override {
    if (on_open_) throw std::runtime_error("open");
    // The target is opened first so that a missing or refused file still gives its own error. On
    // success the real file is dropped at return, and the caller gets one whose reads all throw.
    std::unique_ptr<platform::ReadableFile> inner;
    const platform::Error error = target().OpenForReading(path, &inner);
    if (error == platform::kOk) *file = std::make_unique<ThrowingFile>();
    return error;
  }

 private:
  class ThrowingFile final : public platform::ReadableFile {
   public:
    platform::Error Read(void*, size_t, size_t*) override {
      throw std::runtime_error("read");
    }
  };
  bool on_open_;
};

TEST(FileDigestTest, BothFormsDigestTheWholeFile) {
  MemoryPlatform memory;
  // The sizes sit around the 65536-byte chunk: nothing, part of a chunk, one byte short, exactly
  // full, one byte over, and 200000, which is three full chunks and 3392 bytes.
  for (size_t size : {0, 1, 100, 65535, 65536, 65537, 200000}) {
    const std::string content = Pattern(size);
    memory.PutFile("file", content);
    const std::string expected = DigestBuffer(content.data(), content.size());
    EXPECT_EQ(DigestFileByHandle(memory, "file"), expected) << size << " bytes";
    // Starts at a value none of the sizes has, so the empty file proves that a count of 0 is
    // really written.
    uint64_t count = 99;
    EXPECT_EQ(DigestFileByStream(memory, "file", &count), expected) << size << " bytes";
    EXPECT_EQ(count, size);
  }
}

TEST(FileDigestTest, DigestOfAKnownFile) {
  MemoryPlatform memory;
  memory.PutFile("abc.txt", "abc");
  // A published MD5 test value, which ties the result to the standard and not just to
  // DigestBuffer, as the test above does.
  EXPECT_EQ(DigestFileByHandle(memory, "abc.txt"), "900150983CD24FB0D6963F7D28E17F72");
  EXPECT_EQ(DigestFileByStream(memory, "abc.txt", nullptr),
            "900150983CD24FB0D6963F7D28E17F72");
}

TEST(FileDigestTest, FilesAreReadInChunksOf65536Bytes) {
  MemoryPlatform memory;
  // 196618 bytes: the reads return 65536 three times, then 10, then 0. The short read of 10 does
  // not end the loop; only the read that returns nothing does.
  memory.PutFile("file", Pattern(3 * 65536 + 10));
  ReadSizePlatform recorder(memory);
  DigestFileByHandle(recorder, "file");
  uint64_t count = 0;
  DigestFileByStream(recorder, "file", &count);
  // Without this, the loop below would pass on an empty list.
  ASSERT_FALSE(recorder.sizes().empty());
  // Each read asks for a full chunk, even when only 10 bytes are left.
  for (size_t size : recorder.sizes()) EXPECT_EQ(size, 65536u);
  // Four reads with content and one that finds the end, for each form.
  EXPECT_EQ(recorder.sizes().size(), 10u);
}

// What a file that cannot be opened gives: the handle form the digest of
// nothing, the stream form a failure text. Access denied is refused by the
// platform double, since the tests may run with every permission.
TEST(FileDigestTest, UnopenableFiles) {
  const struct {
    const char* what;
    platform::Error refusal;  // 0: the file does not exist
    std::string_view stream_text;
  } kCases[] = {
      {"missing file", platform::kOk, kDigestOpenFailed},
      {"access denied", platform::kAccessDenied, kDigestAccessNotAllowed},
      {"held open by a writer", platform::kSharingViolation, kDigestOpenFailed},
      {"path not found", platform::kPathNotFound, kDigestOpenFailed},
  };
  for (const auto& c : kCases) {
    // A new platform for each case, so that no file or refusal carries over to the next one.
    MemoryPlatform memory;
    if (c.refusal != platform::kOk) {
      // The file has content, so an empty digest can only come from the refused open and not from
      // reading it.
      memory.PutFile("file", "content");
      memory.RefuseRead("file", c.refusal);
    }
    EXPECT_EQ(DigestFileByHandle(memory, "file"), kEmptyDigest) << c.what;
    uint64_t count = 99;
    // Access denied has a text of its own; the other three refusals share one.
    EXPECT_EQ(DigestFileByStream(memory, "file", &count), c.stream_text) << c.what;
    EXPECT_EQ(count, 0u) << c.what;
    // A failure text must not pass for a digest, since the stream form returns both through the
    // same string.
    EXPECT_FALSE(IsDigestText(DigestFileByStream(memory, "file", nullptr))) << c.what;
  }
}

// A failed read ends the content: what was read before it is the digest.
TEST(FileDigestTest, AFailedReadEndsTheContent) {
  MemoryPlatform memory;
  const std::string content = Pattern(150000);
  memory.PutFile("file", content);
  // The expected result for both forms: 150000 bytes need three reads with content, and the second
  // one fails, so only the first 65536 bytes count.
  const std::string first_chunk = DigestBuffer(content.data(), 65536);

  FaultPlatform faults(memory);
  faults.FailAt(FaultKind::kRead, 2, platform::kReadFault);
  EXPECT_EQ(DigestFileByHandle(faults, "file"), first_chunk);
  // Armed again for the stream form, whose own second read has to fail. Its first must succeed for
  // the count to reach 65536.
  faults.FailAt(FaultKind::kRead, 2, platform::kReadFault);
  uint64_t count = 0;
  EXPECT_EQ(DigestFileByStream(faults, "file", &count), first_chunk);
  EXPECT_EQ(count, 65536u);
}

TEST(FileDigestTest, ExceptionsGiveTheirFailureTexts) {
  MemoryPlatform memory;
  memory.PutFile("file", Pattern(1000));

  ThrowingPlatform on_open(memory, /*on_open=*/true);
  // The handle form answers a throw from the open and one from a read with the same text, while
  // the stream form tells them apart.
  EXPECT_EQ(DigestFileByHandle(on_open, "file"), kDigestReadCaught);
  EXPECT_EQ(DigestFileByStream(on_open, "file", nullptr), kDigestOpenCaught);

  ThrowingPlatform on_read(memory, /*on_open=*/false);
  EXPECT_EQ(DigestFileByHandle(on_read, "file"), kDigestReadCaught);
  EXPECT_EQ(DigestFileByStream(on_read, "file", nullptr), "");
}

using test_support::DigestsOf;

// The several digests of a file, read once, are those of its content; the
// MD5 among them is the one the MD5-only forms give.
TEST(FileDigestsTest, EveryChosenDigestOfTheWholeFileInOneRead) {
  MemoryPlatform memory;
  for (size_t size : {0, 1, 100, 65535, 65536, 65537, 200000}) {
    const std::string content = Pattern(size);
    memory.PutFile("file", content);
    // The kinds are bit flags: each alone, all together, and a pair without MD5.
    for (DigestKinds kinds : {kDigestMd5, kDigestSha1, kDigestSha256, kEveryDigest,
                              kDigestSha1 | kDigestSha256}) {
      const std::string what = std::to_string(size) + " bytes, kinds " + std::to_string(kinds);
      // Made anew for each choice of kinds, so that the number of reads below belongs to one call.
      ReadSizePlatform recorder(memory);
      Digests digests;
      uint64_t count = 99;
      ASSERT_EQ(DigestsOfFile(recorder, "file", kinds, &digests, &count), platform::kOk) << what;
      const Digests expected = DigestsOf(kinds, content);
      EXPECT_EQ(digests.kinds, kinds) << what;
      // All three fields are compared whatever was chosen, so a digest not asked for must also
      // match what DigestsOf leaves in its place.
      EXPECT_EQ(digests.md5, expected.md5) << what;
      EXPECT_EQ(digests.sha1, expected.sha1) << what;
      EXPECT_EQ(digests.sha256, expected.sha256) << what;
      EXPECT_EQ(count, size) << what;
      // One read per chunk with content and one that finds the end.
      EXPECT_EQ(recorder.sizes().size(), size / kFileDigestChunk + (size % kFileDigestChunk ? 2 : 1))
          << what;
      // The count checked above comes to 5 for 200000 bytes (3 full, 1 partial, 1 at the end), 2
      // for 65536 and 1 for an empty file. More kinds add no reads.
      for (size_t read : recorder.sizes()) EXPECT_EQ(read, kFileDigestChunk) << what;
    }
    Digests digests;
    ASSERT_EQ(DigestsOfFile(memory, "file", kEveryDigest, &digests, nullptr), platform::kOk);
    std::string md5_text;
    // Digests holds raw bytes while the MD5-only forms give upper-case hex, so the bytes are
    // spelled out high half first: 0xD4 becomes "D4".
    for (uint8_t byte : digests.md5) {
      static const char kDigits[] = "0123456789ABCDEF";
      md5_text += kDigits[byte >> 4];
      md5_text += kDigits[byte & 15];
    }
    EXPECT_EQ(md5_text, DigestFileByStream(memory, "file", nullptr)) << size << " bytes";
  }
}

// What the several-digest form answers for a file it cannot read whole: the
// platform's error, and no digest.
TEST(FileDigestsTest, FailuresAreAnsweredWithoutDigests) {
  MemoryPlatform memory;
  memory.PutFile("file", Pattern(150000));
  memory.PutFile("denied", "content");
  memory.RefuseRead("denied", platform::kAccessDenied);
  FaultPlatform faults(memory);
  ThrowingPlatform on_open(memory, /*on_open=*/true);
  ThrowingPlatform on_read(memory, /*on_open=*/false);
  const struct {
    const char* what;
    // A reference, so that each row can run over a different wrapper; all of them stand on the
    // same `memory`.
    platform::Platform& platform;
    const char* path;
    int failing_read;  // 0: none armed
    platform::Error expected;
  } kCases[] = {
      {"missing file", memory, "missing", 0, platform::kFileNotFound},
      {"access denied", memory, "denied", 0, platform::kAccessDenied},
      {"first read fails", faults, "file", 1, platform::kReadFault},
      {"a later read fails", faults, "file", 3, platform::kReadFault},
      {"open throws", on_open, "file", 0, platform::kReadFault},
      {"read throws", on_read, "file", 0, platform::kReadFault},
  };
  for (const auto& c : kCases) {
    // The rows share one `faults`, so whatever an earlier row armed is cleared first.
    faults.Reset();
    // Read 3 fails after 131072 bytes were read well. The MD5-only forms would answer with the
    // digest of those bytes; this form must drop them.
    if (c.failing_read > 0) faults.FailAt(FaultKind::kRead, c.failing_read, platform::kReadFault);
    Digests digests;
    // Filled with leftovers on purpose: the checks below show that a failure clears the kinds, the
    // digest bytes and the count instead of leaving old values.
    digests.kinds = kEveryDigest;
    digests.sha1[0] = 1;
    uint64_t count = 99;
    // A throw does not reach the caller: from the open or from a read, it comes back as
    // kReadFault.
    EXPECT_EQ(DigestsOfFile(c.platform, c.path, kEveryDigest, &digests, &count), c.expected)
        << c.what;
    EXPECT_EQ(digests.kinds, 0u) << c.what;
    EXPECT_EQ(digests.sha1[0], 0) << c.what;
    EXPECT_EQ(count, 0u) << c.what;
  }
}

// Stands in for the function that opens hashes, and refuses every algorithm without touching the
// output pointer.
platform::Error NoProvider(platform::HashAlgorithm, std::unique_ptr<platform::Hash>*) {
  return platform::kCallNotImplemented;
}

TEST(FileDigestsTest, AHashThatCannotBeOpenedReadsNothing) {
  MemoryPlatform memory;
  memory.PutFile("file", Pattern(1000));
  ReadSizePlatform recorder(memory);
  Digests digests;
  EXPECT_EQ(DigestsOfFile(recorder, "file", kEveryDigest, &digests, nullptr, NoProvider),
            platform::kCallNotImplemented);
  // The provider's error is returned before any read is asked for, so the hashes must be opened
  // ahead of the reading.
  EXPECT_TRUE(recorder.sizes().empty());
  EXPECT_EQ(DigestsOfFile(recorder, "file", kDigestMd5, &digests, nullptr, NoProvider),
            platform::kOk)
      << "MD5 alone needs no provider";
  EXPECT_EQ(digests.md5, DigestsOf(kDigestMd5, Pattern(1000)).md5);
}

}  // namespace
}  // namespace vellum
