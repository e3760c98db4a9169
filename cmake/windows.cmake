# Cross-build for Windows. The preset names the machine by its target
# triple, DELAY_TARGET (cmake/machines.txt): x86 and x64 with Debian's
# MinGW-w64 (g++-mingw-w64-i686, g++-mingw-w64-x86-64), ARM64 with clang and
# lld on the MinGW-w64 runtime that scripts/mingw-arm64 builds.
set(CMAKE_SYSTEM_NAME Windows)
string(REGEX REPLACE "-.*" "" CMAKE_SYSTEM_PROCESSOR "${DELAY_TARGET}")
# Seen again by CMake's test projects.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES DELAY_TARGET)

if(DELAY_TARGET STREQUAL aarch64-w64-mingw32)
  # Debian has no MinGW GCC for Windows on ARM64.
  include(${CMAKE_CURRENT_LIST_DIR}/cache.cmake)
  set(runtime ${DELAY_CACHE}/mingw-arm64)
  if(NOT EXISTS ${runtime}/version)
    message(FATAL_ERROR "No MinGW-w64 runtime for Windows on ARM64 in ${runtime}: sh scripts/mingw-arm64 builds it")
  endif()
  set(CMAKE_SYSROOT ${runtime})
  include(${CMAKE_CURRENT_LIST_DIR}/llvm.cmake)
  set(CMAKE_CXX_COMPILER ${LLVM_BIN}/clang++)
  set(CMAKE_CXX_COMPILER_TARGET ${DELAY_TARGET})
  # The runtime is static alone, with no C++ library, and nothing needs
  # one.
  set(CMAKE_EXE_LINKER_FLAGS_INIT "--ld-path=${LLVM_BIN}/ld.lld -static -nostdlib++")
  # llvm-windres preprocesses with the clang in its own folder.
  set(CMAKE_RC_COMPILER ${LLVM_BIN}/llvm-windres)
  set(CMAKE_RC_FLAGS_INIT "--target=${DELAY_TARGET} -I ${runtime}/include")
  set(CMAKE_FIND_ROOT_PATH ${runtime})
else()
  set(CMAKE_CXX_COMPILER ${DELAY_TARGET}-g++)
  set(CMAKE_RC_COMPILER ${DELAY_TARGET}-windres)
  set(CMAKE_FIND_ROOT_PATH /usr/${DELAY_TARGET})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
