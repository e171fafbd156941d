/*
 * Builds the whole settings file in memory, one enciphered record after another, then hands it to
 * a single atomic write.
 */
#include "autoaction/settings_file.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "cipher/blowfish.h"
#include "cipher/cipher_records.h"
#include "platform/atomic_file.h"
#include "platform/little_endian.h"
#include "vellum/build_keys.h"

namespace vellum {

namespace {

// The plain bytes of a text record: its length, then its bytes, cut to what
// a record can hold.
std::string TextRecord(const std::string& text) {
  // The cap leaves room for the 4-byte length: a 600-byte text becomes 508 and its first 508
  // bytes, 512 in all; an empty text becomes four zero bytes.
  const size_t length = std::min(text.size(), SettingsFile::kMaxTextLength);
  std::string plain;
  AppendLittle32(static_cast<uint32_t>(length), &plain);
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
  // The casts keep the bit pattern, so a negative setting such as -1 is stored as FF FF FF FF.
  AppendLittle32(static_cast<uint32_t>(settings.auto_start), &numbers);
  AppendLittle32(static_cast<uint32_t>(settings.automatic_action), &numbers);
  AppendLittle32(static_cast<uint32_t>(settings.reload_detections), &numbers);

  std::string file;
  AppendCipherRecord(cipher, numbers, &file);
  // Records carry no field name, so this order is part of the format; pointers spare copying the
  // strings into the list.
  for (const std::string* text :
       {&settings.quarantine_name_prefix, &settings.startup_data_folder,
        &settings.quarantine_folder, &settings.fourth_text,
        &settings.stored_key_text}) {
    AppendCipherRecord(cipher, TextRecord(*text), &file);
  }
  return platform::WriteFileAtomically(platform_, path, file);
}

}  // namespace vellum
