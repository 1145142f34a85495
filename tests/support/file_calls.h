// The file calls of a traced run: velt and velt-os2 under strace, velt.exe
// under Wine with relay tracing of its KERNEL32 calls. Both traces become
// one list of calls on files, and one checker holds them to the order that
// makes a run's files survive a power cut right after it:
//   - a packet: its writes to the temporary file, then the flush of that
//     file, then the link or rename to its .pkt name, then (POSIX) the sync
//     of its directory;
//   - every other file created for writing (flag files, the report file):
//     flushed after its last write and before it is closed;
//   - (POSIX) every directory that got a new name: synced after the last one;
//   - a temporary file whose flush failed is never named, and is removed.
#pragma once

#include <string>
#include <vector>

#include "support/test_support.h"

namespace velt::test {

// One call of a run on a file, as the operating system saw it. Paths are
// relative to the run's directory and "/"-separated ("." is the directory).
struct FileCall {
  enum class Kind { kCreate, kWrite, kSync, kClose, kName, kRemove };
  Kind kind;
  std::string handle;  // kCreate, kWrite, kSync, kClose: the descriptor or handle
  std::string path;    // the file; kName: the new name; kSync: a file or directory
  std::string from;    // kName: the old name
  bool ok = true;
};

// The directory part of a "/"-separated relative path ("." for none).
std::string DirectoryOf(const std::string& path);

// The file calls of `strace -f -y -s 0` output, for paths in runDir.
std::vector<FileCall> ParseStrace(const std::string& trace, const std::string& runDir);

// The file calls of a Wine relay log of KERNEL32, for paths in runDir.
std::vector<FileCall> ParseRelay(const std::string& trace, const std::string& runDir);

// Every breach of the rules in the calls; nothing when the order is right.
// packets: the .pkt files the run left. directorySyncs: POSIX, where a name
// needs the sync of its directory.
std::vector<std::string> CheckOrder(const std::vector<FileCall>& calls, const std::vector<std::string>& packets,
                                    bool directorySyncs);

bool IsWindows(const Program& p);
bool HaveStrace();

// The program's command line, traced into `log`: strace for the Linux
// builds, Wine's relay log of KERNEL32 for velt.exe (set in options.env).
Program Traced(const Program& p, const std::string& log, RunOptions& options);

// The program with every flush failing (fsync returns EIO, also under Wine's
// FlushFileBuffers): a disk that no longer takes writes.
Program FlushesFailing(const Program& p);

}  // namespace velt::test
