# Cross-build of velt.exe for 64-bit Windows with Debian's MinGW-w64
# (g++-mingw-w64-x86-64). The posix thread model variant of the compiler is
# taken when present: its C++ runtime has the whole of the standard library.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VELT_MINGW_TRIPLET x86_64-w64-mingw32)
find_program(VELT_MINGW_CXX NAMES ${VELT_MINGW_TRIPLET}-g++-posix ${VELT_MINGW_TRIPLET}-g++ REQUIRED)
set(CMAKE_CXX_COMPILER ${VELT_MINGW_CXX})
find_program(CMAKE_RC_COMPILER NAMES ${VELT_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${VELT_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Statically linked: the program needs no DLL beyond KERNEL32 and the C runtime.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
