#include "cipher/file_digest.h"

#include <algorithm>
#include <memory>
#include <new>

#include "cipher/md5.h"

namespace vellum {

namespace {

// Hashes the file from its current position to its end, or up to a failed
// read (whose error lands in *error, when given); returns the number of
// bytes hashed.
template <typename Context>
uint64_t HashFile(platform::ReadableFile& file, Context& context,
                  platform::Error* error = nullptr) {
  // On the heap: digests run on worker threads, whose stacks are small.
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[kFileDigestChunk]);
  uint64_t total = 0;
  for (;;) {
    size_t got = 0;
    const platform::Error read = file.Read(buffer.get(), kFileDigestChunk, &got);
    if (read != platform::kOk) {
      if (error != nullptr) *error = read;
      break;
    }
    if (got == 0) break;
    got = std::min(got, kFileDigestChunk);
    context.Update(buffer.get(), got);
    total += got;
  }
  return total;
}

}  // namespace

// Both forms open the file the same way, with the platform's open for reading:
// on Win32 it grants other openers read sharing only, so a file that another
// process holds open for writing cannot be opened (the handle form then gives
// the empty-input digest). POSIX has no share modes: there such a file opens
// and is hashed as it stands.

std::string DigestFileByHandle(platform::Platform& platform,
                               const std::string& path) {
  try {
    Md5Context context;
    std::unique_ptr<platform::ReadableFile> file;
    if (platform.OpenForReading(path, &file) == platform::kOk && file) {
      HashFile(*file, context);
      file.reset();
    }
    return context.FinishHex();
  } catch (...) {
    return std::string(kDigestReadCaught);
  }
}

std::string OpenForDigest(const DigestOpener& open, std::unique_ptr<platform::ReadableFile>* file) {
  platform::Error error = platform::kOk;
  try {
    error = open(file);
  } catch (...) {
    return std::string(kDigestOpenCaught);
  }
  if (error != platform::kOk || !*file) {
    return std::string(error == platform::kAccessDenied ? kDigestAccessNotAllowed
                                                        : kDigestOpenFailed);
  }
  return std::string();
}

std::string DigestFileByStream(platform::Platform& platform,
                               const std::string& path, uint64_t* byte_count) {
  if (byte_count != nullptr) *byte_count = 0;
  std::unique_ptr<platform::ReadableFile> file;
  std::string failure = OpenForDigest(
      [&](std::unique_ptr<platform::ReadableFile>* opened) {
        return platform.OpenForReading(path, opened);
      },
      &file);
  if (!failure.empty()) return failure;
  return DigestOpenFile(*file, byte_count);
}

std::string DigestOpenFile(platform::ReadableFile& file, uint64_t* byte_count) {
  if (byte_count != nullptr) *byte_count = 0;
  try {
    Md5Context context;
    const uint64_t hashed = HashFile(file, context);
    std::string text = context.FinishHex();
    if (byte_count != nullptr) *byte_count = hashed;
    return text;
  } catch (...) {
    return std::string();
  }
}

platform::Error DigestsOfOpenFile(platform::ReadableFile& file, DigestKinds kinds,
                                  Digests* digests, uint64_t* byte_count,
                                  platform::HashOpener open) {
  *digests = Digests();
  if (byte_count != nullptr) *byte_count = 0;
  DigestSet set;
  platform::Error error = set.Start(kinds, open);
  if (error != platform::kOk) return error;
  uint64_t hashed = 0;
  try {
    hashed = HashFile(file, set, &error);
  } catch (const std::bad_alloc&) {
    return platform::kNotEnoughMemory;
  } catch (...) {
    return platform::kReadFault;
  }
  if (error != platform::kOk) return error;
  error = set.Finish(digests);
  if (error == platform::kOk && byte_count != nullptr) *byte_count = hashed;
  return error;
}

platform::Error DigestsOfFile(platform::Platform& platform, const std::string& path,
                              DigestKinds kinds, Digests* digests, uint64_t* byte_count,
                              platform::HashOpener open) {
  *digests = Digests();
  if (byte_count != nullptr) *byte_count = 0;
  std::unique_ptr<platform::ReadableFile> file;
  platform::Error error = platform::kOk;
  try {
    error = platform.OpenForReading(path, &file);
  } catch (...) {
    return platform::kReadFault;
  }
  if (error != platform::kOk) return error;
  if (!file) return platform::kFileNotFound;
  return DigestsOfOpenFile(*file, kinds, digests, byte_count, open);
}

}  // namespace vellum
