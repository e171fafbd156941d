/*
 * Builds the whole settings file in memory, one enciphered record after another, and hands it to a
 * single write at the end. Each save keys its own cipher, so a SettingsFile holds no state but the
 * platform reference.
 */
#include "autoaction/settings_file.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "cipher/blowfish.h"
#include "cipher/cipher_records.h"
#include "platform/atomic_file.h"
#include "vellum/build_keys.h"

namespace vellum {

namespace {

// Shifts fix the byte order whatever the host's: 508 (0x1FC) becomes FC 01 00 00.
void AppendWord(std::string* bytes, uint32_t word) {
  const char little[4] = {static_cast<char>(word), static_cast<char>(word >> 8),
                          static_cast<char>(word >> 16),
                          static_cast<char>(word >> 24)};
  bytes->append(little, 4);
}


// The plain bytes of a text record: its length, then its bytes, cut to what
// a record can hold.
std::string TextRecord(const std::string& text) {
  // The stored length is the cut one, so it matches the bytes that follow: a 600-byte text gives
  // 508 and a full 512-byte record. An empty text still gives four zero bytes.
  const size_t length = std::min(text.size(), SettingsFile::kMaxTextLength);
  std::string plain;
  AppendWord(&plain, static_cast<uint32_t>(length));
  plain.append(text, 0, length);
  return plain;
}

}  // namespace

SettingsFile::SettingsFile(platform::Platform& platform) : platform_(platform) {}

platform::Error SettingsFile::Save(const std::string& path,
                                   const AutoActionSettings& settings) {
  BlowfishCipher cipher;
  cipher.SetKey(keys::kSettingsKey);

  std::string numbers;
  AppendWord(&numbers, static_cast<uint32_t>(settings.auto_start));
  AppendWord(&numbers, static_cast<uint32_t>(settings.automatic_action));
  AppendWord(&numbers, static_cast<uint32_t>(settings.reload_detections));

  std::string file;
  AppendCipherRecord(cipher, numbers, &file);
  // Records carry no tag, so their position alone tells the texts apart; keep this order.
  for (const std::string* text :
       {&settings.quarantine_name_prefix, &settings.startup_data_folder,
        &settings.quarantine_folder, &settings.fourth_text,
        &settings.stored_key_text}) {
    AppendCipherRecord(cipher, TextRecord(*text), &file);
  }
  return platform::WriteFileAtomically(platform_, path, file);
}

}  // namespace vellum
