# Cross-build for 64-bit Windows with Debian's mingw-w64 (posix thread model, for std::thread and
# std::jthread), linked statically so the .exe needs no mingw DLLs beside it. Tests run under wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER   x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER  x86_64-w64-mingw32-windres)

# The dependencies built by scripts/windows-deps.sh; CORVANE_WIN_DEPS overrides the place.
if(NOT CORVANE_WIN_DEPS)
  if(DEFINED ENV{CORVANE_WIN_DEPS})
    set(CORVANE_WIN_DEPS "$ENV{CORVANE_WIN_DEPS}")
  else()
    get_filename_component(CORVANE_WIN_DEPS "${CMAKE_CURRENT_LIST_DIR}/../build-win/deps" ABSOLUTE)
  endif()
endif()
set(CORVANE_WIN_DEPS "${CORVANE_WIN_DEPS}" CACHE PATH "Prefix of the Windows dependencies")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES CORVANE_WIN_DEPS)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 "${CORVANE_WIN_DEPS}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR wine)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# pkg-config answers for the Windows libraries only, never the machine's own.
set(ENV{PKG_CONFIG_LIBDIR} "${CORVANE_WIN_DEPS}/lib/pkgconfig:/usr/x86_64-w64-mingw32/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
