// OpenHash over the system's own hashing: BCrypt's algorithm providers in
// bcrypt.dll, loaded when a hash is first opened and kept loaded from then
// on, so the library still loads on a system without them (OpenHash then
// answers kCallNotImplemented). Each hash holds a reference to the module,
// its provider and its hash object.
#include "platform/hash_backend.h"

#include <windows.h>
#include <bcrypt.h>

#include <new>
#include <utility>
#include <vector>

namespace vellum::platform {

namespace {

using OpenProviderFn = NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE*, LPCWSTR, LPCWSTR, ULONG);
using CloseProviderFn = NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE, ULONG);
using GetPropertyFn = NTSTATUS(WINAPI*)(BCRYPT_HANDLE, LPCWSTR, PUCHAR, ULONG, ULONG*, ULONG);
using CreateHashFn = NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE, BCRYPT_HASH_HANDLE*, PUCHAR, ULONG,
                                       PUCHAR, ULONG, ULONG);
using HashDataFn = NTSTATUS(WINAPI*)(BCRYPT_HASH_HANDLE, PUCHAR, ULONG, ULONG);
using FinishHashFn = NTSTATUS(WINAPI*)(BCRYPT_HASH_HANDLE, PUCHAR, ULONG, ULONG);
using DestroyHashFn = NTSTATUS(WINAPI*)(BCRYPT_HASH_HANDLE);

template <typename Fn>
bool Find(HMODULE module, const char* name, Fn* fn) {
  *fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  return *fn != nullptr;
}

// The entry points of bcrypt.dll this backend calls.
struct Entries {
  OpenProviderFn open_provider = nullptr;
  CloseProviderFn close_provider = nullptr;
  GetPropertyFn get_property = nullptr;
  CreateHashFn create_hash = nullptr;
  HashDataFn hash_data = nullptr;
  FinishHashFn finish_hash = nullptr;
  DestroyHashFn destroy_hash = nullptr;

  bool Load(HMODULE module) {
    return Find(module, "BCryptOpenAlgorithmProvider", &open_provider) &&
           Find(module, "BCryptCloseAlgorithmProvider", &close_provider) &&
           Find(module, "BCryptGetProperty", &get_property) &&
           Find(module, "BCryptCreateHash", &create_hash) &&
           Find(module, "BCryptHashData", &hash_data) &&
           Find(module, "BCryptFinishHash", &finish_hash) &&
           Find(module, "BCryptDestroyHash", &destroy_hash);
  }
};

Error FromStatus(NTSTATUS status) {
  // STATUS_NO_MEMORY; every other refusal means the provider cannot serve.
  return static_cast<ULONG>(status) == 0xC0000017UL ? kNotEnoughMemory : kCallNotImplemented;
}

class BcryptHash final : public Hash {
 public:
  BcryptHash(HMODULE module, size_t size) : module_(module), size_(size) {}
  ~BcryptHash() override {
    if (hash_ != nullptr) entries_.destroy_hash(hash_);
    if (provider_ != nullptr) entries_.close_provider(provider_, 0);
    FreeLibrary(module_);
  }
  BcryptHash(const BcryptHash&) = delete;
  BcryptHash& operator=(const BcryptHash&) = delete;

  // Finds the entry points, opens the provider of `name` and its hash.
  Error Open(LPCWSTR name) {
    if (!entries_.Load(module_)) return kCallNotImplemented;
    NTSTATUS status = entries_.open_provider(&provider_, name, nullptr, 0);
    if (!BCRYPT_SUCCESS(status)) {
      provider_ = nullptr;
      return FromStatus(status);
    }
    // The hash object lives in memory of ours, as every system version
    // accepts.
    DWORD object_size = 0;
    ULONG got = 0;
    status = entries_.get_property(provider_, BCRYPT_OBJECT_LENGTH,
                                   reinterpret_cast<PUCHAR>(&object_size),
                                   sizeof object_size, &got, 0);
    if (!BCRYPT_SUCCESS(status) || got != sizeof object_size) return FromStatus(status);
    try {
      object_.resize(object_size);
    } catch (...) {
      return kNotEnoughMemory;
    }
    status = entries_.create_hash(provider_, &hash_, object_.data(), object_size,
                                  nullptr, 0, 0);
    if (!BCRYPT_SUCCESS(status)) {
      hash_ = nullptr;
      return FromStatus(status);
    }
    return kOk;
  }

  Error Update(const void* bytes, size_t count) override {
    if (count == 0) return kOk;
    const NTSTATUS status = entries_.hash_data(
        hash_, static_cast<PUCHAR>(const_cast<void*>(bytes)), static_cast<ULONG>(count), 0);
    return BCRYPT_SUCCESS(status) ? kOk : FromStatus(status);
  }

  Error Finish(uint8_t* digest) override {
    const NTSTATUS status =
        entries_.finish_hash(hash_, digest, static_cast<ULONG>(size_), 0);
    return BCRYPT_SUCCESS(status) ? kOk : FromStatus(status);
  }

 private:
  HMODULE module_;
  size_t size_;
  Entries entries_;
  BCRYPT_ALG_HANDLE provider_ = nullptr;
  BCRYPT_HASH_HANDLE hash_ = nullptr;
  std::vector<UCHAR> object_;
};

}  // namespace

Error OpenHash(HashAlgorithm algorithm, std::unique_ptr<Hash>* hash) {
  HMODULE module = LoadLibraryA("bcrypt.dll");
  if (module == nullptr) return kCallNotImplemented;
  // Pinned once loaded: a file digest opens its hashes for every file, and
  // loading the module again each time would cost more than most digests.
  HMODULE pinned = nullptr;
  GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_PIN, "bcrypt.dll", &pinned);
  std::unique_ptr<BcryptHash> made(new (std::nothrow) BcryptHash(module, HashSize(algorithm)));
  if (!made) {
    FreeLibrary(module);
    return kNotEnoughMemory;
  }
  const Error error =
      made->Open(algorithm == HashAlgorithm::kSha1 ? BCRYPT_SHA1_ALGORITHM : BCRYPT_SHA256_ALGORITHM);
  if (error != kOk) return error;
  *hash = std::move(made);
  return kOk;
}

}  // namespace vellum::platform
