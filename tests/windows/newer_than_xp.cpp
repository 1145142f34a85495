// A program that XP cannot load: it imports GetTickCount64 from KERNEL32.dll
// (Vista) and _wfopen_s from msvcrt.dll (not in XP's C runtime). The Windows
// stage builds it to show that the import check fails on it, naming both.
#include <windows.h>

#include <cstdio>

int main() {
  std::FILE* file = nullptr;
  if (_wfopen_s(&file, L"velt.cfg", L"rb") == 0 && file) std::fclose(file);
  return static_cast<int>(::GetTickCount64() & 1);
}
