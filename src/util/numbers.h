// Numbers in configuration values: signed 32-bit, decimal or "$" hexadecimal.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace velt {

// The conversion without the error: nothing when the text is no valid number.
std::optional<std::int32_t> ParseInteger(std::string_view text);
// The conversion; a text that is no valid number ends the run with the
// conversion error naming exactly this text.
std::int32_t TextToInt(std::string_view text);

}  // namespace velt
