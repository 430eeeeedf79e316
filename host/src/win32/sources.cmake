# The host layer of the Windows build (included by host/CMakeLists.txt).
# text.cpp and registry.cpp wait for a case mapping without ICU; until then
# the Windows build has no host::text::to_lower/trim (text_stopgap.cpp holds
# the rest of text.cpp) and no emulated registry backends (the registry here
# is the real one).
add_library(tovrane_host STATIC
  src/json_text.cpp
  src/log.cpp
  src/powershell.cpp
  src/process_quote.cpp
  src/registry_common.cpp
  src/system_root.cpp
  src/winpath.cpp
  # The Win32 side of the host layer.
  src/win32/env.cpp
  src/win32/fs.cpp
  src/win32/known_folders.cpp
  src/win32/locale.cpp
  src/win32/log_outputs.cpp
  src/win32/os_error.cpp
  src/win32/process.cpp
  src/win32/python_layout.cpp
  src/win32/registry.cpp
  src/win32/secure_folder.cpp
  src/win32/text_stopgap.cpp
  src/win32/thread.cpp
  src/win32/wide.cpp)
target_include_directories(tovrane_host PUBLIC include)
target_link_libraries(tovrane_host PUBLIC fmt::fmt Threads::Threads PRIVATE advapi32 shell32 ole32 uuid)
# Every Win32 call takes UTF-16: the W functions, never the code-page ones.
# Windows 10 is the oldest system the program runs on.
target_compile_definitions(tovrane_host PRIVATE UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00
                                                WINVER=0x0A00)
# MinGW's gmtime_r (over gmtime_s) for the log line's time.
set_source_files_properties(src/log.cpp PROPERTIES COMPILE_DEFINITIONS _POSIX_THREAD_SAFE_FUNCTIONS=200112L)
