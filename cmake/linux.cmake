# Cross-build for Linux on another machine with clang, static on Debian's
# musl for it, which scripts/cross unpacks. The preset names the machine by
# its target triple, DELAY_TARGET (cmake/machines.txt).
set(CMAKE_SYSTEM_NAME Linux)
string(REGEX REPLACE "-.*" "" CMAKE_SYSTEM_PROCESSOR "${DELAY_TARGET}")
# Seen again by CMake's test projects.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES DELAY_TARGET)

include(${CMAKE_CURRENT_LIST_DIR}/cache.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/llvm.cmake)
set(CMAKE_SYSROOT ${DELAY_CACHE}/sysroot/${DELAY_TARGET})
set(CMAKE_C_COMPILER ${LLVM_BIN}/clang)
set(CMAKE_CXX_COMPILER ${LLVM_BIN}/clang++)
set(CMAKE_C_COMPILER_TARGET ${DELAY_TARGET})
set(CMAKE_CXX_COMPILER_TARGET ${DELAY_TARGET})
set(CMAKE_OBJCOPY ${LLVM_BIN}/llvm-objcopy)
# No GCC installation of this machine's (a cross GCC's glibc headers) but
# the root's own files; the root also where CMake adds no --sysroot (its
# first look at the compiler). Nor a CUDA toolkit: clang 14 looks for one on
# every run, clang 19 where -v is given (as in CMake's checks), in the root's
# /usr/local/cuda and, unless told to ignore the environment, beside the
# ptxas that PATH finds, and reads its cuda.h. Where nothing asks for CUDA,
# clang 19 calls that flag unused: it is exempt from the warning.
set(toolchain_flags "--sysroot=${CMAKE_SYSROOT} --gcc-toolchain=${CMAKE_SYSROOT} --start-no-unused-arguments --cuda-path-ignore-env --end-no-unused-arguments")
if(CMAKE_SYSTEM_PROCESSOR STREQUAL s390x AND LLVM_VERSION VERSION_LESS 19)
  # lld links SystemZ only from LLVM 19 on.
  set(linker "--ld-path=/usr/bin/s390x-linux-gnu-ld")
else()
  set(linker "--ld-path=${LLVM_BIN}/ld.lld")
endif()
set(CMAKE_C_FLAGS_INIT "${toolchain_flags}")
set(CMAKE_CXX_FLAGS_INIT "${toolchain_flags}")
# The root holds static libraries alone, and no C++ library: CMake's
# checks of the compilers compile without linking.
set(CMAKE_EXE_LINKER_FLAGS_INIT "${toolchain_flags} ${linker} -static")
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
