# The libraries of the Windows build, under the target names the Linux build
# gets from its find modules, so that the libraries' own CMake files need no
# second list. zlib is Debian's MinGW package; the others are static builds
# from Debian's sources (scripts/setup-windows.sh); fmt and nlohmann-json are
# header-only.
if(NOT TOVRANE_WINDOWS_PREFIXES)
  message(FATAL_ERROR "No Windows dependencies in ${TOVRANE_WINDOWS_DEPS}: run scripts/setup-windows.sh")
endif()

# The static zlib: the import library would want zlib1.dll beside the program.
set(ZLIB_USE_STATIC_LIBS ON)
find_package(ZLIB REQUIRED)
find_package(BZip2 REQUIRED)

function(tovrane_windows_library target header library)
  find_path(${target}_INCLUDE_DIR ${header} REQUIRED)
  find_library(${target}_LIBRARY ${library} REQUIRED)
  add_library(${target} STATIC IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES IMPORTED_LOCATION "${${target}_LIBRARY}"
                                             INTERFACE_INCLUDE_DIRECTORIES "${${target}_INCLUDE_DIR}")
endfunction()

tovrane_windows_library(PkgConfig::ZSTD zstd.h zstd)
tovrane_windows_library(PkgConfig::SODIUM sodium.h sodium)
set_property(TARGET PkgConfig::SODIUM PROPERTY INTERFACE_COMPILE_DEFINITIONS SODIUM_STATIC)
# RtlGenRandom, the random source of libsodium on Windows.
set_property(TARGET PkgConfig::SODIUM PROPERTY INTERFACE_LINK_LIBRARIES advapi32)
tovrane_windows_library(tovrane_brotlidec brotli/decode.h brotlidec)

find_path(TOVRANE_FMT_INCLUDE_DIR fmt/format.h REQUIRED)
add_library(fmt::fmt INTERFACE IMPORTED GLOBAL)
set_target_properties(fmt::fmt PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${TOVRANE_FMT_INCLUDE_DIR}"
                                          INTERFACE_COMPILE_DEFINITIONS FMT_HEADER_ONLY=1)
find_path(TOVRANE_JSON_INCLUDE_DIR nlohmann/json.hpp REQUIRED)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES
                                                              "${TOVRANE_JSON_INCLUDE_DIR}")
