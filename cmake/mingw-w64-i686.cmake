# Cross-build of the Windows programs for 32-bit Windows, XP SP3 and later,
# with Debian's MinGW-w64 (g++-mingw-w64-i686). The win32 thread model
# variant of the compiler is the one taken: the posix one links winpthreads,
# whose imports (GetTickCount64 among them) exist only from Vista on.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(VELT_MINGW_TRIPLET i686-w64-mingw32)
find_program(VELT_MINGW_CXX NAMES ${VELT_MINGW_TRIPLET}-g++-win32 REQUIRED)
set(CMAKE_CXX_COMPILER ${VELT_MINGW_CXX})
find_program(CMAKE_RC_COMPILER NAMES ${VELT_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${VELT_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The Windows interfaces of XP (0x0501): the headers then declare no newer
# function, so the program cannot call one by mistake.
set(CMAKE_CXX_FLAGS_INIT "-D_WIN32_WINNT=0x0501 -DWINVER=0x0501")
# Statically linked: the program needs no DLL beyond KERNEL32 and the C
# runtime. Subsystem and system version 5.01: XP's loader starts it.
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "-static -static-libgcc -static-libstdc++ -Wl,--major-subsystem-version,5,--minor-subsystem-version,1 -Wl,--major-os-version,5,--minor-os-version,1")
