# Cross toolchain for the 64-bit Windows build (MinGW-w64, x86_64), whose
# programs and tests run under 64-bit Wine.

set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(FW_MINGW_TRIPLET x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-toolchain-common.cmake)
