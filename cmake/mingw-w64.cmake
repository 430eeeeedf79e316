# Cross build for 64-bit Windows with Debian's MinGW-w64 (the POSIX thread
# model, which std::thread and std::mutex need), linked statically so that the
# executables need no MinGW DLL beside them. Programs and tests run under
# wine64. The libraries MinGW lacks come from the folders that
# scripts/setup-windows.sh builds (see its prefixes.cmake).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TOVRANE_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TOVRANE_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TOVRANE_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${TOVRANE_MINGW}-windres)
set(CMAKE_AR ${TOVRANE_MINGW}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${TOVRANE_MINGW}-ranlib CACHE FILEPATH "")

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")

# wine64 in the build folder's own prefix (see wine-run.sh).
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/wine-run.sh;${CMAKE_BINARY_DIR}/wineprefix")

if(DEFINED ENV{TOVRANE_WINDOWS_DEPS})
  set(TOVRANE_WINDOWS_DEPS "$ENV{TOVRANE_WINDOWS_DEPS}")
elseif(DEFINED ENV{XDG_CACHE_HOME})
  set(TOVRANE_WINDOWS_DEPS "$ENV{XDG_CACHE_HOME}/tovrane/windows-deps")
else()
  set(TOVRANE_WINDOWS_DEPS "$ENV{HOME}/.cache/tovrane/windows-deps")
endif()
# Missing while the setup script builds GoogleTest; the project's own
# configuration stops when it finds no dependencies.
set(TOVRANE_WINDOWS_PREFIXES "")
include("${TOVRANE_WINDOWS_DEPS}/prefixes.cmake" OPTIONAL)

set(CMAKE_FIND_ROOT_PATH /usr/${TOVRANE_MINGW} ${TOVRANE_WINDOWS_PREFIXES})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
