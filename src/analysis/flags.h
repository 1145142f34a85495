// Flag files: an empty file per offending node in the working directory,
// named by the node's address in base-32 digits (the frame's flag-file
// writer makes it).
#pragma once

#include <cstdint>

#include "fido/address.h"
#include "util/short_text.h"

namespace velt {

// w base-32 digits ("0".."9", "A".."V") of the lowest 5*w bits of the field.
ShortText Base32Digits(int width, std::int16_t value);
// 2 digits zone, 3 net, 3 node, ".", 2 point: 11 characters.
ShortText FlagFileName(const CompactAddress& a);

}  // namespace velt
