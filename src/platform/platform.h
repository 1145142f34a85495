// The platform layer: the only code of VELT that talks to the operating system.
//
// Every file name handed in here is a byte string in code page 866, as it
// comes from velt.cfg or is built from it. Each platform maps it to a native
// name before use (POSIX: "\" to "/", CP866 to UTF-8; Win32: CP866 to UTF-16).
// A name that holds a zero byte names no file on any platform.
//
// A file that cannot be opened for reading reads as empty, and the run goes
// on. A file that cannot be written is lost, and the run goes on too, but
// the writers report it, so that the run can name the file and end with
// exit code 3; the functions below report failure where a caller has a use
// for it.
//
// What the run writes must survive a power cut soon after it: the mailer and
// the tosser act on it at once. So every file created for writing here is
// flushed to stable storage before it is closed, and on POSIX the directories
// that got new names are synced by SyncNewNames. A flush that fails is
// reported to the caller that asks (File::Sync, TextWriter::Close).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"

namespace velt::platform {

// ---- console ---------------------------------------------------------------

// Writes the bytes and CR LF to standard output and flushes at once.
void WriteConsoleLine(std::string_view text);
// Writes the bytes as they are (no line end) and flushes.
void WriteConsoleText(std::string_view text);
// The same on standard error: velt's usage text for a wrong argument, and
// the reason beside a file the run gave up.
void WriteErrorText(std::string_view text);

// ---- why a file was lost ------------------------------------------------------

// The last file call of this layer that failed: the name it was handed
// (CP866; empty for a call on an open file) and the system's reason
// (strerror, FormatMessage), or in the system's style why velt would not
// write there (a symbolic link, a FIFO...). Empty before any failure and
// after ClearFailure.
struct Failure {
  std::string name;
  std::string reason;
};
Failure LastFailure();
void ClearFailure();
// A file's name as the console shows it: on POSIX every "\" as "/", so
// that the name is the one the file system knows; on Windows as it is.
std::string ConsoleFileName(std::string_view name);

// ---- files -----------------------------------------------------------------

// An open file, read or written in blocks. Move-only; closes on destruction.
class File {
 public:
  File() = default;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  bool IsOpen() const { return handle_ != kNone; }
  // Reads up to size bytes; returns the count read, 0 at the end or on error.
  // Fewer bytes than asked: the end of the file, or a read that failed, which
  // ReadFailed then tells (and it stays so).
  std::size_t Read(void* buffer, std::size_t size);
  bool ReadFailed() const { return readFailed_; }
  // Reads up to size bytes from offset `at` of a file opened for reading,
  // wherever Read stands (velt-gate reads a binlog from its end back): fewer
  // bytes than asked at the end of the file or after a read that failed,
  // when `failed` is set (ReadFailed is not touched).
  std::size_t ReadAt(void* buffer, std::size_t size, std::uint64_t at, bool& failed) const;
  // The file's size as it stands now; false when it cannot be told.
  bool SizeNow(std::uint64_t& size) const;
  // Writes all bytes; false when any of them could not be written.
  bool Write(const void* data, std::size_t size);
  // Flushes the file's data and size to stable storage (fsync,
  // FlushFileBuffers); false when that fails, and then what was written may
  // be lost. Tried once: a failed flush is not repeated by Close, because
  // after one the system may already have dropped the data.
  bool Sync();
  // A file created for writing is flushed first, unless Sync was called and
  // nothing was written since; the result of that flush is not reported.
  void Close();

  static constexpr std::intptr_t kNone = -1;
  // A file opened for reading, or (flushOnClose) created for writing.
  explicit File(std::intptr_t handle, bool flushOnClose = false)
      : handle_(handle), flushOnClose_(flushOnClose), unflushed_(flushOnClose) {}

 private:
  std::intptr_t handle_ = kNone;
  bool flushOnClose_ = false;  // created for writing: flushed before it is closed
  bool unflushed_ = false;     // created, cut or written since the last flush
  bool readFailed_ = false;    // a read failed for another reason than the end
};

// Opens an existing regular file for reading, sharing reading, writing (and
// on Windows deletion) with other processes. A directory does not open.
File OpenForReading(std::string_view name);
// Creates the file or cuts an existing one to zero length, for writing. A
// name taken by anything but a regular file of one hard link (a symbolic
// link, a FIFO, a device, a directory, a file with another name) does not
// open: nothing is followed, nothing outside is cut, nothing waits.
File CreateOrTruncate(std::string_view name);
// Creates the file only when no file of that name exists (never replaces).
// On failure *nameTaken tells whether it failed because the name exists.
File CreateExclusive(std::string_view name, bool* nameTaken = nullptr);
// Gives the file the new name only when no file holds that name; false if
// the new name is taken (*nameTaken set) or the rename failed otherwise.
bool RenameNoReplace(std::string_view from, std::string_view to, bool* nameTaken = nullptr);
// Gives the file the new name, replacing a file that holds it in one step
// (POSIX rename, MoveFileExW with MOVEFILE_REPLACE_EXISTING): a reader of
// the new name sees the old file or the new one, never a part of either.
bool RenameReplacing(std::string_view from, std::string_view to);
// Removes a file; no report.
void RemoveFile(std::string_view name);
// Opens a regular file for appending, created when missing; a name taken by
// anything else (a directory, a FIFO) does not open.
File OpenForAppending(std::string_view name);
// Whether the name leads to a directory (links followed); when not, the
// failure that LastFailure tells says why (no such file, not a directory).
bool IsDirectory(std::string_view name);
// Creates the directory; true when it exists afterwards as a directory.
bool MakeDirectory(std::string_view name);
// The name as another program of this system reads it from a file: in the
// system's own form and absolute (a relative name taken from the working
// directory).
std::string FullFileName(std::string_view name);

// Makes the names of the files created or renamed so far survive a power cut:
// on POSIX each directory that got such a name since the last call is synced
// once (a failure is not reported). Windows offers programs no flush of a
// directory; there the file system writes the names out on its own.
void SyncNewNames();

// The existence test of the packet writer, in both of its forms.
bool ExistsNotDirectory(std::string_view name);  // w32: a directory does not count
bool ExistsAnyEntry(std::string_view name);      // OS/2: every readable entry counts

// Appends the line to a flow file as a whole line or not at all: the name
// must hold a regular file of one hard link or nothing (created then; a
// symbolic link, a FIFO, a device or a directory is never written through);
// a file whose last line has no line end gets CR LF first; the bytes are
// flushed, and a write or flush that fails cuts the file back to its length
// before. False when the line does not stand in the file.
bool AppendWholeLine(std::string_view name, std::string_view line);
// Reads at most `limit` bytes of a regular file (never through a symbolic
// link, never a FIFO or a device); nothing when it cannot.
std::optional<std::string> ReadSmallFile(std::string_view name, std::size_t limit);
// The names of the entries of a directory (not "." and ".."), as CP866
// bytes; empty when it cannot be read.
std::vector<std::string> DirectoryEntries(std::string_view dir);
// Removes a temporary file that a run left behind, but only a regular file
// that no living process is writing (on POSIX every file made by
// CreateExclusive stays locked while its writer holds it; on Windows it
// cannot be removed while open). True when it was removed.
bool RemoveLeftTemporary(std::string_view name);
// The permission bits of a regular file (POSIX mode & 0777); nothing where
// the system keeps no such bits (Windows) or the name holds no regular file.
std::optional<std::uint32_t> PermissionBits(std::string_view name);
void SetPermissionBits(std::string_view name, std::uint32_t bits);
// A file being renamed is let go first where the system needs that
// (Windows renames no open file); on POSIX it stays open, and so locked,
// until its writer closes it after the rename.
void LetGoBeforeRename(File& file);

// ---- one run at a time, and flags that never outlive the run ----------------

// Takes the lock of the node directory through the lock file of that name
// (created when missing), held by the system's file lock until the process
// ends, so that no killed run leaves it held. kTaken: another process holds
// it; kUnavailable: no lock can be made there (the run goes on without).
enum class RunLock { kHeld, kTaken, kUnavailable };
RunLock LockRunDirectory(std::string_view name);
// Whether another process holds that lock now, without taking it for longer
// than the test (for the checking tool).
bool RunDirectoryLocked(std::string_view name);

std::uint32_t ProcessId();
// Whether a process of that id lives (one that cannot be asked counts as
// living).
bool ProcessLives(std::uint32_t pid);

// Installs the handlers of the termination signals (SIGTERM, SIGINT,
// SIGHUP; on Windows Ctrl-C, Ctrl-Break and the closing of the console):
// each removes the busy flag that the run holds, syncs its directory, and
// ends the process as the signal would.
void InstallTerminationHandlers();
// Creates a busy flag exclusively with the bytes, flushed, its directory
// synced; from then until RemoveBusyFlag the termination handlers remove it.
enum class FlagMade { kMade, kTaken, kFailed };
FlagMade CreateBusyFlag(std::string_view name, std::string_view bytes);
// Removes the busy flag that CreateBusyFlag made, and syncs its directory.
void RemoveBusyFlag(std::string_view name);

// A count of milliseconds that a change of the wall clock does not move
// (daylight saving, a clock set by hand): for waits.
std::int64_t SteadyMilliseconds();

// ---- inspection, for the checking tool ----------------------------------------

// What a name names, without opening it. `kind`, `size` and `modified` are
// of what the name leads to (symbolic links followed); `own`, `links` and
// `loop` tell what the name itself is (not followed), so that the checking
// tool can name an output file that velt would refuse to open.
struct EntryInfo {
  enum class Kind { kMissing, kRegularFile, kDirectory, kOther };
  Kind kind = Kind::kMissing;
  std::uint64_t size = 0;      // of a regular file
  std::int64_t modified = 0;   // UTC seconds since 1970 of the last change of its data
  enum class Own { kMissing, kRegularFile, kDirectory, kSymbolicLink, kFifo, kDevice, kOther };
  Own own = Own::kMissing;
  std::uint32_t links = 0;     // hard links of a regular file (0 where the system does not tell)
  bool loop = false;           // a symbolic link that leads round in a loop
};
EntryInfo InspectEntry(std::string_view name);
// Whether the user who runs the program may write the existing file.
bool FileWritable(std::string_view name);
// Whether the user who runs the program may create files in the directory.
bool DirectoryWritable(std::string_view name);

// ---- text files ------------------------------------------------------------

// Reads a text file line by line. A line ends at LF, CR LF or a lone CR; the
// last line needs no line end; byte 0x1A ends the readable text. A line keeps
// its first 255 bytes; the rest of a longer line is skipped.
class TextReader {
 public:
  // Opens the file; a file that cannot be opened reads as empty.
  explicit TextReader(std::string_view name);
  // Reads a file opened by the caller.
  explicit TextReader(File file);
  // Reads text held in memory (tests and fuzzing).
  static TextReader FromMemory(std::string_view bytes);
  bool IsOpen() const { return file_.IsOpen() || memory_; }
  // True when no more text follows the last line read.
  bool AtEnd();
  // Reads the next line (empty at the end of the text), at most 255 bytes.
  std::string ReadLine();

 private:
  int Peek();
  void Advance() { ++pos_; }
  bool Fill();

  TextReader() = default;

  File file_;
  bool memory_ = false;
  std::string_view mem_;
  const unsigned char* data_ = buf_;
  unsigned char buf_[64 * 1024];
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  bool ended_ = false;
};

// Writes a text file line by line, each line followed by CR LF, as a whole:
// the text goes into a temporary file beside the name (the name and ".tmp",
// or another free name of that kind; never an existing file), is flushed,
// and only then replaces the file of that name. A text that fails on the
// way leaves the old file whole and no temporary file behind. A name taken
// by anything but a regular file of one hard link (a symbolic link, a FIFO,
// a device, a directory, a file with another name) is left as it is and
// the text is not written.
class TextWriter {
 public:
  explicit TextWriter(std::string_view name);
  // A text never closed is dropped: the old file stays.
  ~TextWriter();
  void WriteLine(std::string_view line);
  // Writes what is left, flushes it and gives it the name; true when the
  // whole text stands under the name.
  bool Close();

 private:
  void Flush();
  void Drop();
  std::string name_, temp_;
  File file_;
  std::string pending_;
  bool failed_ = false;
};

// ---- clock -----------------------------------------------------------------
// The clock's readings and the time-zone rules: platform/clock.h.

// Sleeps for about the given number of microseconds.
void SleepMicroseconds(unsigned microseconds);

// ---- process ---------------------------------------------------------------

// The program's own file name without directory, for the failure report.
std::string ModuleName();

}  // namespace velt::platform
