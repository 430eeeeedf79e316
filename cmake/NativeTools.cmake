# The build-time tools of the Windows cross build. The asset tool compresses
# the wizard's files while the program is built, so it must run on the build
# machine. It is built natively, as a project of its own in the build folder,
# rather than for Windows under Wine: that would need the Brotli encoder built
# for Windows as well and a Wine start for every build of the assets, while
# Debian's native encoder is at hand. Its inner build runs at every build of
# the outer one (a no-op when nothing changed), so an edit of the tool is
# never missed.
include(ExternalProject)
set(TOVRANE_NATIVE_TOOLS_DIR "${CMAKE_BINARY_DIR}/native-tools")
set(TOVRANE_EMBED_ASSETS_TOOL "${TOVRANE_NATIVE_TOOLS_DIR}/embed_assets")
ExternalProject_Add(tovrane_native_tools
  SOURCE_DIR "${CMAKE_SOURCE_DIR}/installer/gui/tools"
  BINARY_DIR "${TOVRANE_NATIVE_TOOLS_DIR}"
  CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release
  BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target embed_assets
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS "${TOVRANE_EMBED_ASSETS_TOOL}")
