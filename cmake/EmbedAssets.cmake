# tovrane_embed_assets(OUTPUT <file.cpp> WEB_DIR <dir> HASH_SCRIPT <key> TOOL <target or path> FILES <name>...)
#
# Adds the build rule that compresses the named files of WEB_DIR into the
# asset table's C++ source OUTPUT. The rule depends on every named file and on
# the tool, so editing a web file regenerates the table on the next build.
function(tovrane_embed_assets)
  cmake_parse_arguments(ARG "" "OUTPUT;WEB_DIR;HASH_SCRIPT;TOOL" "FILES" ${ARGN})
  set(inputs "")
  foreach(name IN LISTS ARG_FILES)
    list(APPEND inputs "${ARG_WEB_DIR}/${name}")
  endforeach()
  if(TARGET ${ARG_TOOL})
    set(tool "$<TARGET_FILE:${ARG_TOOL}>")
  else()
    set(tool "${ARG_TOOL}")
  endif()
  add_custom_command(
    OUTPUT "${ARG_OUTPUT}"
    COMMAND "${tool}" --web-dir "${ARG_WEB_DIR}" --hash-script "${ARG_HASH_SCRIPT}" --out "${ARG_OUTPUT}" ${ARG_FILES}
    DEPENDS ${inputs} ${ARG_TOOL}
    COMMENT "Compressing the wizard's files into the asset table"
    VERBATIM)
endfunction()
