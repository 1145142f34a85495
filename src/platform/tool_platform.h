// The companion tools' platform calls: their command line, console and the
// one file a tool writes whole (velt-view's page).
// Only the tools link them (velt_tool_platform); velt, velt-os2 and
// velt.exe carry none of this code, which the Windows stage checks.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace velt::platform {

// A companion tool takes file names from its command line as well as from
// velt.cfg. Such a name is the system's own, kept as the command line gave
// it: on POSIX the argument's bytes; on Windows the wide command line in the
// 8-bit form of platform/wide_text.h, so that any name opens there, whatever
// the code pages.

// The arguments after the program's name.
std::vector<std::string> CommandLineArguments(int argc, char** argv);
// Opens an existing regular file named on the command line for reading, as
// OpenForReading does.
File OpenArgumentForReading(std::string_view name);
// Makes the directory named on the command line the working directory;
// false when it cannot be entered.
bool EnterArgumentDirectory(std::string_view name);
// Lets standard output and standard error carry UTF-8 text to the console:
// on Windows, a stream that is a console gets its text as wide characters,
// so that Cyrillic reads right whatever the console's code page. Redirected,
// and on other systems, the bytes pass unchanged.
void UseUtf8Console();

// A name from the command line as it stands from the working directory of
// this moment, so that it keeps naming the same file after the tool enters
// the node's directory. Empty when the working directory cannot be told.
std::string ArgumentAbsoluteName(std::string_view name);
// The temporary name beside a file written whole: NAME.PID.part.
std::string TemporaryNameBeside(std::string_view name);
// Writes the bytes as the file named on the command line: whole under the
// temporary name in the same directory, flushed, then renamed over the old
// file, so that a reader never sees half of it. False, with the temporary
// file removed and the old file untouched, when any step fails; then
// `reason`, when given, gets the step that failed and the system's own words
// for why.
bool WriteArgumentFileWhole(std::string_view name, std::string_view bytes, std::string* reason = nullptr);

// Why the named user (binkd's, for velt-gate's journal) could not append to
// the file, or create it in the working directory when it is missing, by
// the permission bits, owners and the user's groups: "" when it could,
// none when there is no such user. POSIX only; on Windows, which has no
// such user, always "".
std::optional<std::string> WhyUserCannotAppend(std::string_view user, std::string_view name);

// ---- the node's set-up, for the checking tool ---------------------------------

// The name of the group that owns the entry (a CP866 name, as velt.cfg
// gives it); nothing where files have no group (Windows) or it cannot be told.
std::optional<std::string> GroupOfEntry(std::string_view name);
// The file-mode creation mask this process runs with; nothing where the
// system has none (Windows).
std::optional<unsigned> FileCreationMask();
// Whether another user than the one this process runs as owns the entry;
// nothing where it cannot be told (Windows, a missing entry).
std::optional<bool> OwnedByAnotherUser(std::string_view name);

}  // namespace velt::platform
