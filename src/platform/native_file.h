// Inside the platform layer: the opening of a file by its native name, which
// velt's own OpenForReading and the tools' OpenArgumentForReading share.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace velt::platform {

#ifdef _WIN32
using NativeString = std::wstring;  // UTF-16
#else
using NativeString = std::string;  // the bytes of the system's name
#endif

// A name of velt.cfg's form (CP866, "\\" or "/" between the parts) as the
// system spells it; nothing when it holds a zero byte, which names no file.
std::optional<NativeString> NativeName(std::string_view name);

// Notes the failure that LastFailure tells.
void NoteFailure(std::string_view name, std::string reason);
// Why an entry that is not a regular file of one hard link is not written.
std::string RefusalReason(const EntryInfo& entry);

// Opens an existing regular (on Windows: disk, not directory) file for
// reading, sharing it with other processes; a closed File when it cannot.
File OpenNativeForReading(const NativeString& native);

}  // namespace velt::platform
