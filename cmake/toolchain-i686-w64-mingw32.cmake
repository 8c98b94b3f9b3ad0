# Cross toolchain for the shipped 32-bit Windows build (MinGW-w64, i686), whose
# programs and tests run under 64-bit Wine in its WoW64 mode (tools/wine-env.sh).

set(CMAKE_SYSTEM_PROCESSOR x86)
set(FW_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-toolchain-common.cmake)
