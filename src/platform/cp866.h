// Code page 866 (DOS Cyrillic) to Unicode, for mapping file names to the
// native name form of each platform. File contents are never converted.
#pragma once

#include <cstdint>
#include <string>

#include "unicode/utf8.h"

namespace velt::platform {

// The Unicode code point of a CP866 byte.
char32_t Cp866ToUnicode(unsigned char byte);
// Names are mapped to UTF-8 through the one codec (unicode/utf8.h).
using unicode::AppendUtf8;

}  // namespace velt::platform
