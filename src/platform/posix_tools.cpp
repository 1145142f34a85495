// The POSIX side of the companion tools' command line and console, apart
// from the rest of the POSIX layer so that velt and velt-os2 carry none of it.
#include <unistd.h>

#include <string>

#include "platform/native_file.h"
#include "platform/tool_platform.h"

namespace velt::platform {

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
}

File OpenArgumentForReading(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return File();
  return OpenNativeForReading(std::string(name));
}

bool EnterArgumentDirectory(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return false;
  return ::chdir(std::string(name).c_str()) == 0;
}

void UseUtf8Console() {}  // a terminal here takes the bytes as they are

}  // namespace velt::platform
