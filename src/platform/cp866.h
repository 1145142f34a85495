// Code page 866 (DOS Cyrillic) to Unicode, for mapping file names to the
// native name form of each platform. File contents are never converted.
#pragma once

#include <cstdint>
#include <string>

namespace velt::platform {

// The Unicode code point of a CP866 byte.
char32_t Cp866ToUnicode(unsigned char byte);
// Appends the UTF-8 form of a code point.
void AppendUtf8(std::string& out, char32_t cp);

}  // namespace velt::platform
