// The Windows side of the companion tools' command line, console and file
// written whole, apart from the rest of the Win32 layer so that velt.exe
// carries none of it.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <streambuf>

#include "platform/native_file.h"
#include "platform/tool_platform.h"
#include "platform/wide_text.h"

extern "C" {
// The C runtime's own splitting of the wide command line, as msvcrt.dll of
// every Windows version exports it (the start of a wmain program uses it).
struct VeltStartupInfo {
  int newMode;
};
int __cdecl __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** env, int expandWildcards,
                           VeltStartupInfo* info);
}

namespace velt::platform {
namespace {

// UTF-8 text to a console, written as wide characters. A sequence that a
// full buffer cuts in two waits in the buffer for its rest.
class ConsoleBuffer : public std::streambuf {
 public:
  explicit ConsoleBuffer(HANDLE console) : console_(console) { setp(buf_, buf_ + sizeof buf_); }

 protected:
  int_type overflow(int_type c) override {
    if (!Drain()) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }
  int sync() override { return Drain() ? 0 : -1; }

 private:
  bool Drain() {
    const std::string_view held(pbase(), static_cast<std::size_t>(pptr() - pbase()));
    std::u16string wide;
    const std::size_t used = Utf8ToUtf16(held, wide, true);
    bool ok = true;
    for (std::size_t at = 0; at < wide.size() && ok;) {
      DWORD written = 0;
      const DWORD chunk = static_cast<DWORD>(wide.size() - at);
      ok = ::WriteConsoleW(console_, reinterpret_cast<const wchar_t*>(wide.data() + at), chunk, &written,
                           nullptr) &&
           written > 0;
      at += written;
    }
    const std::size_t rest = held.size() - used;
    std::memmove(buf_, held.data() + used, rest);
    setp(buf_, buf_ + sizeof buf_);
    pbump(static_cast<int>(rest));
    return ok;
  }

  HANDLE console_;
  char buf_[4096];
};

// Gives the stream a console buffer when its handle is a console.
void ToConsole(std::ostream& stream, DWORD which) {
  HANDLE h = ::GetStdHandle(which);
  DWORD mode = 0;
  if (h == nullptr || h == INVALID_HANDLE_VALUE || !::GetConsoleMode(h, &mode)) return;
  stream.flush();
  stream.rdbuf(new ConsoleBuffer(h));  // lives until the process ends, past the last flush
}

// The wide form of a command-line name (platform/wide_text.h).
std::wstring WideName(std::string_view name) {
  std::u16string wide;
  Utf8ToUtf16(name, wide);
  return std::wstring(wide.begin(), wide.end());
}

}  // namespace

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  int wideCount = 0;
  wchar_t** wide = nullptr;
  wchar_t** environment = nullptr;
  VeltStartupInfo info{0};
  // Wildcards expanded, as a Windows user expects of "outbound\*.pkt"; a
  // pattern without a match stays as it was.
  if (::__wgetmainargs(&wideCount, &wide, &environment, 1, &info) < 0 || wide == nullptr) {
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
  }
  std::vector<std::string> args;
  for (int i = 1; i < wideCount; ++i) {
    const std::wstring_view w(wide[i]);
    args.push_back(Utf16ToUtf8(std::u16string(w.begin(), w.end())));
  }
  return args;
}

File OpenArgumentForReading(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return File();
  return OpenNativeForReading(WideName(name));
}

bool EnterArgumentDirectory(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return false;
  return ::SetCurrentDirectoryW(WideName(name).c_str()) != 0;
}

void UseUtf8Console() {
  static bool done = false;
  if (done) return;
  done = true;
  ToConsole(std::cout, STD_OUTPUT_HANDLE);
  ToConsole(std::cerr, STD_ERROR_HANDLE);
}

std::string ArgumentAbsoluteName(std::string_view name) {
  if (name.empty() || name.find('\0') != std::string_view::npos) return {};
  const std::wstring wide = WideName(name);
  const DWORD need = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (need == 0) return {};
  std::wstring full(need, L'\0');
  const DWORD got = ::GetFullPathNameW(wide.c_str(), need, full.data(), nullptr);
  if (got == 0 || got >= need) return {};
  full.resize(got);
  return Utf16ToUtf8(std::u16string(full.begin(), full.end()));
}

std::string TemporaryNameBeside(std::string_view name) {
  return std::string(name) + "." + std::to_string(static_cast<unsigned long>(::GetCurrentProcessId())) + ".part";
}

namespace {

// The system's own words for an error code, without the line end.
std::string SystemReason(DWORD error) {
  char* text = nullptr;
  const DWORD n = ::FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string reason = n && text ? std::string(text, n) : "error " + std::to_string(error);
  if (text) ::LocalFree(text);
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == ' ' ||
                             reason.back() == '.')) {
    reason.pop_back();
  }
  return reason;
}

}  // namespace

bool WriteArgumentFileWhole(std::string_view name, std::string_view bytes, std::string* reason) {
  std::string failed;  // the first step that failed, with the system's reason
  auto fail = [&failed](const std::string& step) {
    if (failed.empty()) failed = step + ": " + SystemReason(::GetLastError());
  };
  if (name.empty() || name.find('\0') != std::string_view::npos) {
    if (reason) *reason = "not a file name";
    return false;
  }
  const std::string tempName = TemporaryNameBeside(name);
  const std::wstring to = WideName(name), temp = WideName(tempName);
  // What holds the name must be a plain file of its own, as for velt's report.
  const auto refused = [&]() -> std::string {
    const DWORD a = ::GetFileAttributesW(to.c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return "";
    if (a & FILE_ATTRIBUTE_REPARSE_POINT) return "a symbolic link";
    if (a & FILE_ATTRIBUTE_DIRECTORY) return "a directory";
    if (a & FILE_ATTRIBUTE_DEVICE) return "a device";
    HANDLE f = ::CreateFileW(to.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (f == INVALID_HANDLE_VALUE) return "";
    BY_HANDLE_FILE_INFORMATION info;
    const bool disk = ::GetFileType(f) == FILE_TYPE_DISK;
    const bool linked = ::GetFileInformationByHandle(f, &info) && info.nNumberOfLinks > 1;
    ::CloseHandle(f);
    if (!disk) return "not a regular file";
    return linked ? "a file with " + std::to_string(info.nNumberOfLinks) + " hard links" : "";
  };
  if (const std::string what = refused(); !what.empty()) {
    if (reason) *reason = std::string(name) + " is " + what + ", not written";
    return false;
  }
  HANDLE h = ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    fail("cannot create " + tempName);
    if (reason) *reason = failed;
    return false;
  }
  bool ok = true;
  for (std::size_t at = 0; ok && at < bytes.size();) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - at, 1 << 20));
    ok = ::WriteFile(h, bytes.data() + at, chunk, &written, nullptr) && written > 0;
    at += written;
  }
  if (!ok) fail("cannot write " + tempName);
  if (!::FlushFileBuffers(h)) {
    fail("cannot flush " + tempName);
    ok = false;
  }
  if (!::CloseHandle(h)) {
    fail("cannot close " + tempName);
    ok = false;
  }
  if (ok) {
    if (const std::string what = refused(); !what.empty()) {
      if (failed.empty()) failed = std::string(name) + " is " + what + ", not written";
      ok = false;
    }
  }
  if (ok && !::MoveFileExW(temp.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    fail("cannot rename " + tempName + " to " + std::string(name));
    ok = false;
  }
  if (!ok) {
    ::DeleteFileW(temp.c_str());
    if (reason) *reason = failed;
  }
  return ok;
}

std::optional<std::string> WhyUserCannotAppend(std::string_view, std::string_view) { return std::string(); }

std::optional<std::string> GroupOfEntry(std::string_view) { return std::nullopt; }

std::optional<unsigned> FileCreationMask() { return std::nullopt; }

std::optional<bool> OwnedByAnotherUser(std::string_view) { return std::nullopt; }

}  // namespace velt::platform
