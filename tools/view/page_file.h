// The page file named on velt-view's command line: written whole under a
// temporary name in the same directory, flushed, and renamed over the old
// page, so that a web server or a browser never shows half a page. Nothing
// else is written. The name is the command line's (platform.h: on Windows
// the 8-bit form of the wide argument).
#pragma once

#include <string>
#include <string_view>

namespace velt::view {

// The name as it stands from the working directory of this moment, so that
// it keeps naming the same file after the program enters the node's
// directory. Empty when the working directory cannot be told.
std::string AbsoluteName(std::string_view name);

// The temporary name beside the page.
std::string TemporaryNameFor(std::string_view name);

// Writes the bytes as the file `name`; false, with the temporary file
// removed and the old page untouched, when any step fails.
bool WritePageFile(std::string_view name, std::string_view bytes);

}  // namespace velt::view
