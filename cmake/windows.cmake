# Cross-build for Windows with Debian's MinGW-w64 (g++-mingw-w64-i686,
# g++-mingw-w64-x86-64). The preset names the machine by its target
# triple, DELAY_TARGET (cmake/machines.txt).
set(CMAKE_SYSTEM_NAME Windows)
string(REGEX REPLACE "-.*" "" CMAKE_SYSTEM_PROCESSOR "${DELAY_TARGET}")
# Seen again by CMake's test projects.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES DELAY_TARGET)

set(CMAKE_CXX_COMPILER ${DELAY_TARGET}-g++)
set(CMAKE_RC_COMPILER ${DELAY_TARGET}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${DELAY_TARGET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
