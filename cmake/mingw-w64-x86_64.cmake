# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 (the POSIX
# thread model, which std::thread and std::jthread need with GCC 12).
#
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#         -DSPINVERT_WINDOWS_PREFIX=<folder the libraries were installed into>
#
# scripts/build-windows.sh builds the libraries and passes the prefix.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(SPINVERT_MINGW_TRIPLET x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${SPINVERT_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${SPINVERT_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${SPINVERT_MINGW_TRIPLET}-windres)

# Libraries and headers come from the prefix and the MinGW sysroot only,
# never from the build machine; programs (pkg-config, wine) from the host.
# The window's Qt (scripts/build-windows-qt.sh) has a prefix of its own.
set(CMAKE_FIND_ROOT_PATH /usr/${SPINVERT_MINGW_TRIPLET} ${SPINVERT_WINDOWS_PREFIX}
                         ${SPINVERT_WINDOWS_QT_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads the prefix's .pc files alone.
if(SPINVERT_WINDOWS_PREFIX)
  set(ENV{PKG_CONFIG_LIBDIR} ${SPINVERT_WINDOWS_PREFIX}/lib/pkgconfig)
  set(ENV{PKG_CONFIG_PATH} "")
endif()

# Tests run under Wine.
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(SPINVERT_WINE wine)
  if(SPINVERT_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${SPINVERT_WINE})
  endif()
endif()
