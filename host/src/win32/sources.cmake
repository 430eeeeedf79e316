# The host layer of the Windows build (included by host/CMakeLists.txt).
add_library(tovrane_host STATIC
  src/json_text.cpp
  src/log.cpp
  src/powershell.cpp
  src/process_quote.cpp
  src/system_root.cpp
  src/winpath.cpp)
target_include_directories(tovrane_host PUBLIC include)
target_link_libraries(tovrane_host PUBLIC fmt::fmt Threads::Threads)
# Every Win32 call takes UTF-16: the W functions, never the code-page ones.
target_compile_definitions(tovrane_host PRIVATE UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)
# MinGW's gmtime_r (over gmtime_s) for the log line's time.
set_source_files_properties(src/log.cpp PROPERTIES COMPILE_DEFINITIONS _POSIX_THREAD_SAFE_FUNCTIONS=200112L)
