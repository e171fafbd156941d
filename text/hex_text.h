// Reading a hexadecimal number out of a text, as registry root texts such as
// "80000002" are read back into the predefined key they name.
#ifndef VELLUM_TEXT_HEX_TEXT_H_
#define VELLUM_TEXT_HEX_TEXT_H_

#include <cstdint>
#include <string_view>

namespace vellum {

// Skips a leading "0x" (either case), then reads hexadecimal digits (either
// case) up to the first other character, keeping the low 32 bits. A text
// with no leading digit gives 0. Never fails.
uint32_t HexTextValue(std::string_view text);

}  // namespace vellum

#endif  // VELLUM_TEXT_HEX_TEXT_H_
