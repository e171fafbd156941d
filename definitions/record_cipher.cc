/*
 * Makes a Blowfish cipher keyed with the given text, turning std::bad_alloc into a null pointer.
 */
#include "definitions/record_cipher.h"

#include <new>

namespace vellum {

std::unique_ptr<BlowfishCipher> NewRecordCipher(std::string_view key_text) {
  try {
    auto cipher = std::make_unique<BlowfishCipher>();
    cipher->SetKey(key_text);
    return cipher;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace vellum
