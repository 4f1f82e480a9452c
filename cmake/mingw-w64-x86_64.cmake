# Cross build for 64-bit Windows with the mingw-w64 tool chain of the win32 thread model.
# The posix model links winpthreads, which imports GetTickCount64 (Vista and later), so
# its programs cannot start on Windows XP x64 or Server 2003 x64. The program starts no
# thread and needs none of it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(MINGW_PREFIX x86_64-w64-mingw32)
# Only the -win32 names: the plain ones follow Debian's alternatives, which may point to
# the posix model. Set rather than found into the compiler variables, so that a build
# folder configured with another compiler is configured afresh instead of keeping it.
find_program(OSVER_MINGW_CC NAMES ${MINGW_PREFIX}-gcc-win32 REQUIRED)
find_program(OSVER_MINGW_CXX NAMES ${MINGW_PREFIX}-g++-win32 REQUIRED)
set(CMAKE_C_COMPILER ${OSVER_MINGW_CC})
set(CMAKE_CXX_COMPILER ${OSVER_MINGW_CXX})
find_program(CMAKE_RC_COMPILER NAMES ${MINGW_PREFIX}-windres REQUIRED)

set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# Test executables run under Wine; ctest prefixes every such command with it. Looked up
# at configure time, so the scripts configure only after their install step; after a miss
# the next configure looks again.
find_program(WINE_PROGRAM NAMES wine wine64)
if(WINE_PROGRAM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${WINE_PROGRAM})
endif()
