// Little-endian numbers in bytes: the byte order of every number the
// engine's files and the registry's binary values hold. Load reads an
// unsigned 16-, 32- or 64-bit number from the bytes at a pointer, Store
// writes one there, Append adds one to the end of a string. None of them
// checks bounds: the caller passes a pointer to at least as many bytes as
// the number has. They cannot fail.
#ifndef VELLUM_PLATFORM_LITTLE_ENDIAN_H_
#define VELLUM_PLATFORM_LITTLE_ENDIAN_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace vellum {

namespace little_endian_internal {

// Always inlined: the cipher and the digest read and write their blocks
// through these, word by word.
template <typename Number>
[[gnu::always_inline]] inline Number Load(const void* bytes) {
  const auto* in = static_cast<const unsigned char*>(bytes);
  Number value = 0;
  for (size_t i = sizeof(Number); i > 0; --i) {
    value = static_cast<Number>(value << 8 | Number{in[i - 1]});
  }
  return value;
}

template <typename Number>
[[gnu::always_inline]] inline void Store(Number value, void* bytes) {
  auto* out = static_cast<unsigned char*>(bytes);
  for (size_t i = 0; i < sizeof(Number); ++i) {
    out[i] = static_cast<unsigned char>(value >> (8 * i));
  }
}

template <typename Number>
[[gnu::always_inline]] inline void Append(Number value, std::string* bytes) {
  char little[sizeof(Number)];
  Store(value, little);
  bytes->append(little, sizeof(Number));
}

}  // namespace little_endian_internal

[[gnu::always_inline]] inline uint16_t LoadLittle16(const void* bytes) {
  return little_endian_internal::Load<uint16_t>(bytes);
}
[[gnu::always_inline]] inline uint32_t LoadLittle32(const void* bytes) {
  return little_endian_internal::Load<uint32_t>(bytes);
}
[[gnu::always_inline]] inline uint64_t LoadLittle64(const void* bytes) {
  return little_endian_internal::Load<uint64_t>(bytes);
}

[[gnu::always_inline]] inline void StoreLittle16(uint16_t value, void* bytes) {
  little_endian_internal::Store(value, bytes);
}
[[gnu::always_inline]] inline void StoreLittle32(uint32_t value, void* bytes) {
  little_endian_internal::Store(value, bytes);
}
[[gnu::always_inline]] inline void StoreLittle64(uint64_t value, void* bytes) {
  little_endian_internal::Store(value, bytes);
}

[[gnu::always_inline]] inline void AppendLittle16(uint16_t value, std::string* bytes) {
  little_endian_internal::Append(value, bytes);
}
[[gnu::always_inline]] inline void AppendLittle32(uint32_t value, std::string* bytes) {
  little_endian_internal::Append(value, bytes);
}
[[gnu::always_inline]] inline void AppendLittle64(uint64_t value, std::string* bytes) {
  little_endian_internal::Append(value, bytes);
}

}  // namespace vellum

#endif  // VELLUM_PLATFORM_LITTLE_ENDIAN_H_
