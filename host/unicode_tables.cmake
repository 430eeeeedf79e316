# Unicode case mapping and white space: tables generated at build time from the
# Unicode Character Database (Debian's unicode-data), the same on every
# platform. The generator is a build tool; a cross build may name one built
# for the build machine, else the cross build compiles one with the build
# machine's compiler. Included by host/CMakeLists.txt once tovrane_host exists.
set(TOVRANE_UNICODE_DATA_DIR "/usr/share/unicode" CACHE PATH
    "Folder of the Unicode Character Database files (UnicodeData.txt, SpecialCasing.txt, ...)")
set(TOVRANE_UNICODE_TABLES_TOOL "" CACHE FILEPATH
    "A tovrane-unicode-tables built for the build machine (empty: build it here)")
set(unicode_data_files "")
foreach(name UnicodeData.txt SpecialCasing.txt DerivedCoreProperties.txt PropList.txt)
  if(NOT EXISTS "${TOVRANE_UNICODE_DATA_DIR}/${name}")
    message(FATAL_ERROR "${TOVRANE_UNICODE_DATA_DIR}/${name} is missing: install unicode-data (scripts/setup.sh)")
  endif()
  list(APPEND unicode_data_files "${TOVRANE_UNICODE_DATA_DIR}/${name}")
endforeach()
if(TOVRANE_UNICODE_TABLES_TOOL)
  set(unicode_tables_tool "${TOVRANE_UNICODE_TABLES_TOOL}")
elseif(CMAKE_CROSSCOMPILING)
  # The generator runs on the build machine: compiled with its own C++
  # compiler (the tool uses the standard library only).
  find_program(TOVRANE_BUILD_CXX NAMES c++ g++ REQUIRED)
  set(unicode_tables_tool "${CMAKE_CURRENT_BINARY_DIR}/build-tools/tovrane-unicode-tables")
  add_custom_command(
    OUTPUT "${unicode_tables_tool}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_CURRENT_BINARY_DIR}/build-tools"
    COMMAND ${TOVRANE_BUILD_CXX} -std=c++20 -O2 -o "${unicode_tables_tool}"
            "${CMAKE_CURRENT_SOURCE_DIR}/tools/unicode_tables.cpp"
    DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tools/unicode_tables.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/src/utf8_encode.hpp"
    COMMENT "Building the Unicode table generator for the build machine"
    VERBATIM)
else()
  add_executable(tovrane-unicode-tables tools/unicode_tables.cpp)
  set(unicode_tables_tool tovrane-unicode-tables)
endif()
set(unicode_tables "${CMAKE_CURRENT_BINARY_DIR}/generated/unicode_case_tables.inc")
add_custom_command(
  OUTPUT "${unicode_tables}"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_CURRENT_BINARY_DIR}/generated"
  COMMAND ${unicode_tables_tool} "${TOVRANE_UNICODE_DATA_DIR}" "${unicode_tables}"
  DEPENDS ${unicode_tables_tool} ${unicode_data_files}
  COMMENT "Generating the Unicode case tables"
  VERBATIM)
target_sources(tovrane_host PRIVATE "${unicode_tables}")
target_include_directories(tovrane_host PRIVATE "${CMAKE_CURRENT_BINARY_DIR}/generated")
