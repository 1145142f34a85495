// Win32 platform layer of velt.exe. File names from the configuration are
// code page 866; each is converted to UTF-16 and used with the wide API, so a
// name means the same file whatever the system's OEM and ANSI code pages are.
// "\" is the native separator here and needs no mapping.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "platform/cp866.h"
#include "platform/platform.h"
#include "platform/native_file.h"

namespace velt::platform {

// Converts a CP866 name to UTF-16; nothing when it holds a zero byte.
std::optional<std::wstring> NativeName(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  std::wstring out;
  out.reserve(name.size());
  for (unsigned char c : name) {
    // Every CP866 character lies in the Basic Multilingual Plane.
    out.push_back(static_cast<wchar_t>(c < 0x80 ? c : Cp866ToUnicode(c)));
  }
  return out;
}

namespace {

HANDLE ToHandle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

std::intptr_t FromHandle(HANDLE h) { return reinterpret_cast<std::intptr_t>(h); }

// Notes the system's text for the error as the reason the call on that
// name failed (the message without its line end).
void NoteError(std::string_view name, DWORD error) {
  char text[512];
  DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text,
                             sizeof text, nullptr);
  while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == ' ')) --n;
  NoteFailure(name, n > 0 ? std::string(text, n) : "Error " + std::to_string(error));
}
void NoteLastError(std::string_view name) { NoteError(name, ::GetLastError()); }

bool WriteAll(HANDLE h, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!::WriteFile(h, p, chunk, &written, nullptr) || written == 0) return false;
    p += written;
    size -= written;
  }
  return true;
}

File CreateForWriting(std::string_view name, DWORD disposition) {
  auto native = NativeName(name);
  if (!native) {
    ::SetLastError(ERROR_INVALID_NAME);  // so that no caller reads a stale error
    return File();
  }
  HANDLE h = ::CreateFileW(native->c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, disposition,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) return File(FromHandle(h), true);
  const DWORD error = ::GetLastError();
  NoteError(name, error);
  ::SetLastError(error);  // the caller asks whether the name was taken
  return File();
}

// The errors by which a create or rename says that the name is taken.
bool NameExistsError(DWORD error) { return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS; }

DWORD Attributes(std::string_view name) {
  auto native = NativeName(name);
  return native ? ::GetFileAttributesW(native->c_str()) : INVALID_FILE_ATTRIBUTES;
}

// Standard output in binary mode, so that CR LF goes out exactly as written.
void WriteStdout(std::string_view bytes) {
  static const bool binary = [] {
    _setmode(_fileno(stdout), _O_BINARY);
    return true;
  }();
  (void)binary;
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  std::fflush(stdout);
}

// The CP866 byte of a code point, for the one narrow string that comes from
// the system: the program's own file name.
char ToCp866(wchar_t ch) {
  if (ch < 0x80) return static_cast<char>(ch);
  for (unsigned b = 0x80; b <= 0xFF; ++b) {
    if (Cp866ToUnicode(static_cast<unsigned char>(b)) == static_cast<char32_t>(ch)) {
      return static_cast<char>(b);
    }
  }
  return '?';
}

ClockSource g_clockSource = nullptr;

}  // namespace

File OpenNativeForReading(const NativeString& native) {
  // Read access only, and the mailer may go on writing, renaming or removing
  // the file while it is open here. Without FILE_FLAG_BACKUP_SEMANTICS a
  // directory does not open.
  HANDLE h = ::CreateFileW(native.c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return File();
  // Only a disk file is read: a device name such as CON would wait for the
  // keyboard of an unattended run.
  BY_HANDLE_FILE_INFORMATION info;
  if (::GetFileType(h) != FILE_TYPE_DISK || !::GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    ::CloseHandle(h);
    return File();
  }
  return File(FromHandle(h));
}

// ---- console ---------------------------------------------------------------

void WriteConsoleText(std::string_view text) { WriteStdout(text); }

void WriteErrorText(std::string_view text) {
  static const bool binary = [] {
    _setmode(_fileno(stderr), _O_BINARY);
    return true;
  }();
  (void)binary;
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void WriteConsoleLine(std::string_view text) {
  std::string line(text);
  line += "\r\n";
  WriteStdout(line);
}

// ---- files -----------------------------------------------------------------

namespace {

// Reads up to size bytes from the file's position, or from offset *at;
// fewer at the end of the file, or after a read that failed (failed set).
std::size_t ReadFrom(HANDLE file, void* buffer, std::size_t size, const std::uint64_t* at, bool& failed) {
  char* p = static_cast<char*>(buffer);
  std::size_t total = 0;
  while (total < size) {
    std::size_t left = size - total;
    DWORD chunk = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
    OVERLAPPED where = {};
    if (at) {
      const std::uint64_t offset = *at + total;
      where.Offset = static_cast<DWORD>(offset);
      where.OffsetHigh = static_cast<DWORD>(offset >> 32);
    }
    DWORD got = 0;
    if (!::ReadFile(file, p + total, chunk, &got, at ? &where : nullptr)) {
      const DWORD error = ::GetLastError();
      if (error != ERROR_HANDLE_EOF && error != ERROR_BROKEN_PIPE) {
        failed = true;
        NoteError("", error);
      }
      break;
    }
    if (got == 0) break;
    total += got;
  }
  return total;
}

}  // namespace

std::size_t File::Read(void* buffer, std::size_t size) {
  if (handle_ == kNone) return 0;
  return ReadFrom(ToHandle(handle_), buffer, size, nullptr, readFailed_);
}

std::size_t File::ReadAt(void* buffer, std::size_t size, std::uint64_t at, bool& failed) const {
  if (handle_ == kNone) return 0;
  return ReadFrom(ToHandle(handle_), buffer, size, &at, failed);
}

bool File::SizeNow(std::uint64_t& size) const {
  if (handle_ == kNone) return false;
  DWORD high = 0;
  const DWORD low = ::GetFileSize(ToHandle(handle_), &high);
  if (low == INVALID_FILE_SIZE && ::GetLastError() != NO_ERROR) return false;
  size = (std::uint64_t{high} << 32) | low;
  return true;
}

bool File::Write(const void* data, std::size_t size) {
  if (handle_ == kNone) return false;
  if (flushOnClose_) unflushed_ = true;
  if (WriteAll(ToHandle(handle_), data, size)) return true;
  NoteLastError("");
  return false;
}

bool File::Sync() {
  if (handle_ == kNone) return false;
  unflushed_ = false;
  if (::FlushFileBuffers(ToHandle(handle_))) return true;
  NoteLastError("");
  return false;
}

void File::Close() {
  if (handle_ != kNone) {
    if (unflushed_) Sync();
    ::CloseHandle(ToHandle(handle_));
    handle_ = kNone;
  }
}

File OpenForReading(std::string_view name) {
  auto native = NativeName(name);
  return native ? OpenNativeForReading(*native) : File();
}

File CreateOrTruncate(std::string_view name) {
  auto native = NativeName(name);
  if (!native) {
    NoteError(name, ERROR_INVALID_NAME);
    return File();
  }
  // Whatever holds the name must be a file of its own: a reparse point (a
  // symbolic link, a junction) is never followed, a directory or a device
  // never opened, and a file with another hard link never cut. Asked first,
  // so that nothing else is even opened; opened as the reparse point itself
  // if it became one; and what was opened is asked again before it is cut.
  constexpr DWORD kNotOwnFile = FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE;
  const DWORD attributes = ::GetFileAttributesW(native->c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & kNotOwnFile)) {
    NoteFailure(name, RefusalReason(InspectEntry(name)));
    return File();
  }
  HANDLE h = ::CreateFileW(native->c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    NoteLastError(name);
    return File();
  }
  BY_HANDLE_FILE_INFORMATION info;
  const bool own = ::GetFileType(h) == FILE_TYPE_DISK && ::GetFileInformationByHandle(h, &info) &&
                   !(info.dwFileAttributes & kNotOwnFile) && info.nNumberOfLinks <= 1;
  if (!own || !::SetEndOfFile(h)) {
    if (own) NoteLastError(name);
    ::CloseHandle(h);
    if (!own) NoteFailure(name, RefusalReason(InspectEntry(name)));
    return File();
  }
  return File(FromHandle(h), true);
}

File CreateExclusive(std::string_view name, bool* nameTaken) {
  if (nameTaken) *nameTaken = false;
  File file = CreateForWriting(name, CREATE_NEW);
  if (!file.IsOpen() && nameTaken) *nameTaken = NameExistsError(::GetLastError());
  return file;
}

bool RenameNoReplace(std::string_view from, std::string_view to, bool* nameTaken) {
  if (nameTaken) *nameTaken = false;
  auto a = NativeName(from);
  auto b = NativeName(to);
  if (!a || !b) return false;
  // A hard link is made atomically and never replaces a file, also where the
  // move below tests and renames in two steps (Wine over POSIX); a clash
  // then loses no packet. Volumes without hard links take the move, which
  // without MOVEFILE_REPLACE_EXISTING fails when the new name exists.
  if (::CreateHardLinkW(b->c_str(), a->c_str(), nullptr)) {
    ::DeleteFileW(a->c_str());
    return true;
  }
  if (NameExistsError(::GetLastError())) {
    if (nameTaken) *nameTaken = true;
    NoteLastError(to);
    return false;
  }
  if (::MoveFileExW(a->c_str(), b->c_str(), 0)) return true;
  if (nameTaken) *nameTaken = NameExistsError(::GetLastError());
  NoteLastError(to);
  return false;
}

bool RenameReplacing(std::string_view from, std::string_view to) {
  auto a = NativeName(from);
  auto b = NativeName(to);
  if (a && b && ::MoveFileExW(a->c_str(), b->c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
  NoteError(to, a && b ? ::GetLastError() : ERROR_INVALID_NAME);
  return false;
}

void RemoveFile(std::string_view name) {
  if (auto native = NativeName(name)) ::DeleteFileW(native->c_str());
}

File OpenForAppending(std::string_view name) {
  auto native = NativeName(name);
  if (!native) return File();
  HANDLE h = ::CreateFileW(native->c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    NoteLastError(name);
    return File();
  }
  if (::GetFileType(h) != FILE_TYPE_DISK) {
    ::CloseHandle(h);
    NoteFailure(name, RefusalReason(InspectEntry(name)));
    return File();
  }
  return File(FromHandle(h), true);
}

namespace {

// Opens a regular disk file of one hard link that is no reparse point.
HANDLE OpenOwnFile(const std::wstring& native, DWORD access, DWORD share, DWORD disposition) {
  constexpr DWORD kNotOwnFile = FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE;
  const DWORD attributes = ::GetFileAttributesW(native.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & kNotOwnFile)) return INVALID_HANDLE_VALUE;
  HANDLE h = ::CreateFileW(native.c_str(), access, share, nullptr, disposition,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return h;
  BY_HANDLE_FILE_INFORMATION info;
  if (::GetFileType(h) != FILE_TYPE_DISK || !::GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & kNotOwnFile) || info.nNumberOfLinks > 1) {
    ::CloseHandle(h);
    return INVALID_HANDLE_VALUE;
  }
  return h;
}

}  // namespace

bool AppendWholeLine(std::string_view name, std::string_view line) {
  auto native = NativeName(name);
  if (!native) return false;
  HANDLE h = OpenOwnFile(*native, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_ALWAYS);
  if (h == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size;
  bool whole = ::GetFileSizeEx(h, &size) != 0;
  std::string bytes;
  if (whole && size.QuadPart > 0) {
    LARGE_INTEGER at;
    at.QuadPart = size.QuadPart - 1;
    char last = '\n';
    DWORD got = 0;
    whole = ::SetFilePointerEx(h, at, nullptr, FILE_BEGIN) && ::ReadFile(h, &last, 1, &got, nullptr) && got == 1;
    // What the last line lacks of its end: LF after a lone CR, else CR LF.
    if (last != '\n' && last != '\r') bytes.push_back('\r');
    if (last != '\n') bytes.push_back('\n');
  }
  bytes.append(line);
  if (whole) {
    LARGE_INTEGER end;
    end.QuadPart = size.QuadPart;
    whole = ::SetFilePointerEx(h, end, nullptr, FILE_BEGIN) && WriteAll(h, bytes.data(), bytes.size()) &&
            ::FlushFileBuffers(h);
    if (!whole) {
      // No fragment stays for the next line to be glued onto.
      ::SetFilePointerEx(h, end, nullptr, FILE_BEGIN);
      ::SetEndOfFile(h);
      ::FlushFileBuffers(h);
    }
  }
  ::CloseHandle(h);
  return whole;
}

std::optional<std::string> ReadSmallFile(std::string_view name, std::size_t limit) {
  auto native = NativeName(name);
  if (!native) return std::nullopt;
  const DWORD attributes = ::GetFileAttributesW(native->c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE))) {
    return std::nullopt;
  }
  HANDLE h = ::CreateFileW(native->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  if (::GetFileType(h) != FILE_TYPE_DISK) {
    ::CloseHandle(h);
    return std::nullopt;
  }
  std::string bytes(limit, '\0');
  DWORD got = 0;
  if (!::ReadFile(h, bytes.data(), static_cast<DWORD>(limit), &got, nullptr)) got = 0;
  ::CloseHandle(h);
  bytes.resize(got);
  return bytes;
}

std::vector<std::string> DirectoryEntries(std::string_view dir) {
  std::vector<std::string> names;
  std::string pattern(dir);
  if (!pattern.empty() && pattern.back() != '\\' && pattern.back() != '/' && pattern.back() != ':') pattern += '\\';
  pattern += '*';
  auto native = NativeName(pattern);
  if (!native) return names;
  WIN32_FIND_DATAW data;
  HANDLE find = ::FindFirstFileW(native->c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    std::string n;
    bool ascii = true;
    for (const wchar_t* c = data.cFileName; *c; ++c) {
      ascii = ascii && *c < 0x80;
      n.push_back(static_cast<char>(*c));
    }
    if (ascii && n != "." && n != "..") names.push_back(n);
  } while (::FindNextFileW(find, &data));
  ::FindClose(find);
  return names;
}

bool RemoveLeftTemporary(std::string_view name) {
  auto native = NativeName(name);
  if (!native) return false;
  const DWORD a = ::GetFileAttributesW(native->c_str());
  if (a == INVALID_FILE_ATTRIBUTES || (a & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE))) {
    return false;
  }
  // A file that its writer holds open shares no deletion: it stays.
  return ::DeleteFileW(native->c_str()) != 0;
}

void LetGoBeforeRename(File& file) { file.Close(); }

// The access rules of a Windows file come from its directory.
std::optional<std::uint32_t> PermissionBits(std::string_view) { return std::nullopt; }
void SetPermissionBits(std::string_view, std::uint32_t) {}

bool MakeDirectory(std::string_view name) {
  auto native = NativeName(name);
  if (!native) return false;
  if (::CreateDirectoryW(native->c_str(), nullptr)) return true;
  const DWORD error = ::GetLastError();
  DWORD a = ::GetFileAttributesW(native->c_str());
  if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY)) return true;
  NoteError(name, error);
  return false;
}

bool IsDirectory(std::string_view name) {
  auto native = NativeName(name);
  const DWORD a = native ? ::GetFileAttributesW(native->c_str()) : INVALID_FILE_ATTRIBUTES;
  if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY)) return true;
  NoteError(name, !native ? ERROR_INVALID_NAME : a == INVALID_FILE_ATTRIBUTES ? ::GetLastError() : ERROR_DIRECTORY);
  return false;
}

std::string ConsoleFileName(std::string_view name) { return std::string(name); }

std::string FullFileName(std::string_view name) {
  auto native = NativeName(name);
  if (!native) return std::string(name);
  DWORD size = ::GetFullPathNameW(native->c_str(), 0, nullptr, nullptr);
  if (size == 0) return std::string(name);
  std::wstring full(size, L'\0');
  size = ::GetFullPathNameW(native->c_str(), size, full.data(), nullptr);
  full.resize(size);
  std::string out;
  for (wchar_t ch : full) out.push_back(ToCp866(ch));
  return out;
}

// Windows gives programs no flush of a directory: the file system writes the
// names out by itself.
void SyncNewNames() {}

bool ExistsNotDirectory(std::string_view name) {
  DWORD a = Attributes(name);
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool ExistsAnyEntry(std::string_view name) { return Attributes(name) != INVALID_FILE_ATTRIBUTES; }

EntryInfo InspectEntry(std::string_view name) {
  EntryInfo info;
  auto native = NativeName(name);
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!native || !::GetFileAttributesExW(native->c_str(), GetFileExInfoStandard, &data)) return info;
  // 100-ns intervals since 1601 to seconds since 1970.
  const std::uint64_t ticks = (std::uint64_t{data.ftLastWriteTime.dwHighDateTime} << 32) |
                              data.ftLastWriteTime.dwLowDateTime;
  info.modified = static_cast<std::int64_t>(ticks / 10000000ULL) - 11644473600LL;
  if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    info.own = EntryInfo::Own::kSymbolicLink;
  } else if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    info.own = EntryInfo::Own::kDirectory;
  } else if (data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) {
    info.own = EntryInfo::Own::kDevice;
  } else {
    info.own = EntryInfo::Own::kRegularFile;
  }
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    info.kind = EntryInfo::Kind::kDirectory;
  } else if (data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) {
    info.kind = EntryInfo::Kind::kOther;
  } else {
    info.kind = EntryInfo::Kind::kRegularFile;
    info.size = (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
    // The count of hard links, from the file itself, opened for no access.
    HANDLE h = ::CreateFileW(native->c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      BY_HANDLE_FILE_INFORMATION fi;
      if (::GetFileInformationByHandle(h, &fi)) info.links = fi.nNumberOfLinks;
      ::CloseHandle(h);
    }
  }
  return info;
}

bool FileWritable(std::string_view name) {
  const DWORD a = Attributes(name);
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_READONLY);
}

bool DirectoryWritable(std::string_view name) {
  // A directory's read-only attribute does not stop new files on Windows; the
  // access rules are only known by trying, which the checking tool must not.
  DWORD a = Attributes(name);
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// ---- one run at a time, and flags that never outlive the run ----------------

RunLock LockRunDirectory(std::string_view name) {
  auto native = NativeName(name);
  if (!native) return RunLock::kUnavailable;
  HANDLE h = OpenOwnFile(*native, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         OPEN_ALWAYS);
  if (h == INVALID_HANDLE_VALUE) return RunLock::kUnavailable;
  OVERLAPPED at = {};
  // Kept open until the process ends; the system drops the lock then.
  if (::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) return RunLock::kHeld;
  const DWORD error = ::GetLastError();
  ::CloseHandle(h);
  return error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ? RunLock::kTaken : RunLock::kUnavailable;
}

bool RunDirectoryLocked(std::string_view name) {
  auto native = NativeName(name);
  if (!native) return false;
  HANDLE h = OpenOwnFile(*native, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING);
  if (h == INVALID_HANDLE_VALUE) return false;
  OVERLAPPED at = {};
  const bool taken = !::LockFileEx(h, LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at);
  if (!taken) ::UnlockFileEx(h, 0, 1, 0, &at);
  ::CloseHandle(h);
  return taken;
}

std::uint32_t ProcessId() { return ::GetCurrentProcessId(); }

bool ProcessLives(std::uint32_t pid) {
  if (pid == 0) return false;
  HANDLE h = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (!h) return ::GetLastError() != ERROR_INVALID_PARAMETER;
  const bool lives = ::WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
  ::CloseHandle(h);
  return lives;
}

namespace {

// The busy flag the run holds now, for the console control handler.
CRITICAL_SECTION g_flagLock;
std::wstring* g_flagName = nullptr;

BOOL WINAPI OnConsoleControl(DWORD) {
  ::EnterCriticalSection(&g_flagLock);
  if (g_flagName && !g_flagName->empty()) {
    ::DeleteFileW(g_flagName->c_str());
    g_flagName->clear();
  }
  // Left held: the process ends while the main thread may want the flag.
  return FALSE;  // the default handler ends the process
}

}  // namespace

void InstallTerminationHandlers() {
  ::InitializeCriticalSection(&g_flagLock);
  g_flagName = new std::wstring();
  ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

FlagMade CreateBusyFlag(std::string_view name, std::string_view bytes) {
  auto native = NativeName(name);
  if (!native) return FlagMade::kFailed;
  if (g_flagName) ::EnterCriticalSection(&g_flagLock);
  FlagMade made = FlagMade::kMade;
  HANDLE h = ::CreateFileW(native->c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    made = NameExistsError(::GetLastError()) ? FlagMade::kTaken : FlagMade::kFailed;
  } else {
    const bool flushed = WriteAll(h, bytes.data(), bytes.size()) && ::FlushFileBuffers(h);
    ::CloseHandle(h);
    if (!flushed) {
      ::DeleteFileW(native->c_str());
      made = FlagMade::kFailed;
    } else if (g_flagName) {
      *g_flagName = *native;
    }
  }
  if (g_flagName) ::LeaveCriticalSection(&g_flagLock);
  return made;
}

namespace {

// Flushes the directory that holds the name (its entries), where the file
// system lets a program do that through a handle of the directory (NTFS; a
// system that refuses it writes the entries out on its own).
void FlushDirectoryOf(const std::wstring& native) {
  const std::size_t slash = native.find_last_of(L"\\/");
  std::wstring dir = slash == std::wstring::npos ? std::wstring(L".") : native.substr(0, slash);
  if (dir.empty() || (dir.size() == 2 && dir[1] == L':')) dir += L'\\';
  HANDLE h = ::CreateFileW(dir.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  ::FlushFileBuffers(h);
  ::CloseHandle(h);
}

}  // namespace

void RemoveBusyFlag(std::string_view name) {
  auto native = NativeName(name);
  if (!native) return;
  if (g_flagName) ::EnterCriticalSection(&g_flagLock);
  ::DeleteFileW(native->c_str());
  if (g_flagName) {
    g_flagName->clear();
    ::LeaveCriticalSection(&g_flagLock);
  }
  // A removal that a power cut undid would hold the node for every later run.
  FlushDirectoryOf(*native);
}

std::int64_t SteadyMilliseconds() {
  // GetTickCount (XP has no GetTickCount64) wraps every 49.7 days: the wraps
  // are counted, as the waits read it far more often than that.
  static DWORD last = 0;
  static std::int64_t wraps = 0;
  const DWORD now = ::GetTickCount();
  if (now < last) ++wraps;
  last = now;
  return (wraps << 32) + now;
}

// ---- clock -----------------------------------------------------------------

ClockReading ReadLocalClock() {
  if (g_clockSource) return g_clockSource();
  FILETIME utc;
  ::GetSystemTimeAsFileTime(&utc);
  // A clock set back while the run goes on holds at the latest instant the
  // run has seen until it has caught up.
  static ULONGLONG latest = 0;
  ULONGLONG now = (ULONGLONG{utc.dwHighDateTime} << 32) | utc.dwLowDateTime;
  if (now < latest) {
    now = latest;
  } else {
    latest = now;
  }
  utc.dwLowDateTime = static_cast<DWORD>(now);
  utc.dwHighDateTime = static_cast<DWORD>(now >> 32);
  FILETIME local;
  SYSTEMTIME t;
  if (!::FileTimeToLocalFileTime(&utc, &local) || !::FileTimeToSystemTime(&local, &t)) ::GetLocalTime(&t);
  ClockReading r;
  r.year = t.wYear;
  r.month = t.wMonth;
  r.day = t.wDay;
  r.hour = t.wHour;
  r.minute = t.wMinute;
  r.second = t.wSecond > 59 ? 59 : t.wSecond;
  r.millisecond = t.wMilliseconds;
  return r;
}

// Windows has no cheaper count of the clock's tick than the clock itself.
void SetClockSource(ClockSource source) { g_clockSource = source; }

namespace {

// GetTimeZoneInformationForYear (Vista SP1 and later) gives the zone's rules
// of a given year. It is looked up at run time, not imported, so that
// velt.exe still loads on XP, which applies its zone's one set of rules to
// every year.
using ZoneForYearFunction = BOOL(WINAPI*)(USHORT, void*, LPTIME_ZONE_INFORMATION);

ZoneForYearFunction ZoneForYear() {
  static const ZoneForYearFunction found = [] {
    HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    FARPROC f = kernel ? ::GetProcAddress(kernel, "GetTimeZoneInformationForYear") : nullptr;
    return reinterpret_cast<ZoneForYearFunction>(reinterpret_cast<void (*)()>(f));
  }();
  return found;
}

// FILETIME counts 100 ns from 1601-01-01; this many seconds lie before 1970.
constexpr std::int64_t kSeconds1601To1970 = 11644473600;
constexpr std::int64_t kLastSecond = 253402300799;  // 9999-12-31 23:59:59, SYSTEMTIME's end

}  // namespace

std::int64_t UtcToLocalSeconds(std::int64_t utc) {
  if (utc < -kSeconds1601To1970 || utc > kLastSecond) return utc;
  const auto ticks = static_cast<std::uint64_t>(utc + kSeconds1601To1970) * 10000000u;
  FILETIME utcFile{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  SYSTEMTIME utcTime, localTime;
  if (!::FileTimeToSystemTime(&utcFile, &utcTime)) return utc;
  // The rules of a year come from the registry: asked for once per year met
  // (a history's sessions near the report day share one or two years).
  static TIME_ZONE_INFORMATION yearZone;
  static USHORT zoneYear = 0;
  static bool zoneKnown = false;
  if (zoneYear != utcTime.wYear) {
    ZoneForYearFunction forYear = ZoneForYear();
    zoneKnown = forYear && forYear(utcTime.wYear, nullptr, &yearZone);
    zoneYear = utcTime.wYear;
  }
  LPTIME_ZONE_INFORMATION zone = zoneKnown ? &yearZone : nullptr;  // else the zone's current rules
  FILETIME localFile;
  if (!::SystemTimeToTzSpecificLocalTime(zone, &utcTime, &localTime) ||
      !::SystemTimeToFileTime(&localTime, &localFile)) {
    return utc;
  }
  const std::uint64_t local = (std::uint64_t{localFile.dwHighDateTime} << 32) | localFile.dwLowDateTime;
  return static_cast<std::int64_t>(local / 10000000u) - kSeconds1601To1970;
}

void SleepMicroseconds(unsigned microseconds) {
  // Sleep counts milliseconds; a short wait still gives the clock a tick.
  ::Sleep(static_cast<DWORD>(microseconds / 1000 + (microseconds % 1000 != 0)));
}

// ---- process ---------------------------------------------------------------

std::string ModuleName() {
  wchar_t buf[32768];
  DWORD n = ::GetModuleFileNameW(nullptr, buf, sizeof buf / sizeof buf[0]);
  if (n == 0 || n >= sizeof buf / sizeof buf[0]) return "velt.exe";
  std::size_t start = 0;
  for (DWORD i = 0; i < n; ++i) {
    if (buf[i] == L'\\' || buf[i] == L'/' || buf[i] == L':') start = i + 1;
  }
  std::string name;
  for (DWORD i = static_cast<DWORD>(start); i < n; ++i) name.push_back(ToCp866(buf[i]));
  return name.empty() ? "velt.exe" : name;
}

}  // namespace velt::platform
