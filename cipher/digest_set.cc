#include "cipher/digest_set.h"

#include <array>

namespace vellum {

DigestSet::DigestSet() = default;

DigestSet::~DigestSet() = default;

void DigestSet::Clear() {
  kinds_ = 0;
  md5_.reset();
  sha1_.reset();
  sha256_.reset();
}

platform::Error DigestSet::Start(DigestKinds kinds, platform::HashOpener open) {
  Clear();
  error_ = platform::kOk;
  kinds &= kEveryDigest;
  if ((kinds & kDigestSha1) != 0) error_ = open(platform::HashAlgorithm::kSha1, &sha1_);
  if (error_ == platform::kOk && (kinds & kDigestSha256) != 0) {
    error_ = open(platform::HashAlgorithm::kSha256, &sha256_);
  }
  if (error_ == platform::kOk && (((kinds & kDigestSha1) != 0 && !sha1_) ||
                                  ((kinds & kDigestSha256) != 0 && !sha256_))) {
    error_ = platform::kCallNotImplemented;
  }
  if (error_ != platform::kOk) {
    Clear();
    return error_;
  }
  if ((kinds & kDigestMd5) != 0) md5_.emplace();
  kinds_ = kinds;
  return platform::kOk;
}

void DigestSet::Update(const void* bytes, size_t count) {
  if (error_ != platform::kOk || count == 0) return;
  if (md5_) md5_->Update(bytes, count);
  if (sha1_) error_ = sha1_->Update(bytes, count);
  if (error_ == platform::kOk && sha256_) error_ = sha256_->Update(bytes, count);
}

platform::Error DigestSet::Finish(Digests* digests) {
  *digests = Digests();
  Digests made;
  if (error_ == platform::kOk && md5_) md5_->Finish(made.md5.data());
  if (error_ == platform::kOk && sha1_) error_ = sha1_->Finish(made.sha1.data());
  if (error_ == platform::kOk && sha256_) error_ = sha256_->Finish(made.sha256.data());
  const platform::Error error = error_;
  made.kinds = kinds_;
  Clear();
  error_ = platform::kInvalidHandle;  // used up until started again
  if (error != platform::kOk) return error;
  *digests = made;
  return platform::kOk;
}

std::string DigestHexText(const uint8_t* bytes, size_t count) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text(2 * count, '0');
  for (size_t i = 0; i < count; ++i) {
    text[2 * i] = kDigits[bytes[i] >> 4];
    text[2 * i + 1] = kDigits[bytes[i] & 15];
  }
  return text;
}

namespace {

// The value of each hexadecimal digit (either case) by its byte; 0xFF for
// any other byte.
constexpr std::array<uint8_t, 256> kHexValues = [] {
  std::array<uint8_t, 256> values{};
  values.fill(0xFF);
  for (int c = '0'; c <= '9'; ++c) values[static_cast<size_t>(c)] = static_cast<uint8_t>(c - '0');
  for (int c = 'A'; c <= 'F'; ++c) {
    values[static_cast<size_t>(c)] = static_cast<uint8_t>(c - 'A' + 10);
    values[static_cast<size_t>(c - 'A' + 'a')] = static_cast<uint8_t>(c - 'A' + 10);
  }
  return values;
}();

}  // namespace

bool DigestHexBytes(std::string_view text, uint8_t* bytes, size_t count) {
  if (text.size() != 2 * count) return false;
  const auto value = [&text](size_t i) { return kHexValues[static_cast<uint8_t>(text[i])]; };
  unsigned bad = 0;
  for (size_t i = 0; i < 2 * count; ++i) bad |= value(i);
  if ((bad & 0xF0) != 0) return false;  // `bytes` stays as it was
  for (size_t i = 0; i < count; ++i) {
    bytes[i] = static_cast<uint8_t>(value(2 * i) << 4 | value(2 * i + 1));
  }
  return true;
}

}  // namespace vellum
