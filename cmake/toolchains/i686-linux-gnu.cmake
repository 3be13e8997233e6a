# SPDX-License-Identifier: LGPL-2.1-or-later
# Cross-compiles for the switch (i386) with Debian's i686-linux-gnu-gcc and
# i686-linux-gnu-g++, against a firmware build's staging root:
#
#   cmake -S . -B BUILD -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/i686-linux-gnu.cmake \
#         -DSTARTCFG_SYSROOT=/abs/staging -DSTARTCFG_PLATFORM=system -DCMAKE_INSTALL_PREFIX=/usr
#
# STARTCFG_SYSROOT (or the environment variable of that name, or
# CMAKE_SYSROOT itself) is the sysroot: the switch's root as the firmware
# build stages it, where the platform's and zlib's headers and libraries
# are found and nowhere else; the C and C++ libraries come with the
# compiler.  STARTCFG_CROSS_BIN is the directory of the compilers (default:
# PATH); scripts/cross-toolchain.sh unpacks them into build/cross/root/usr/bin.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)

# try_compile reads this file again, and sees these only when named here.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES STARTCFG_SYSROOT STARTCFG_CROSS_BIN)

if(NOT CMAKE_SYSROOT)
  if(NOT STARTCFG_SYSROOT)
    set(STARTCFG_SYSROOT "$ENV{STARTCFG_SYSROOT}")
  endif()
  # Without a sysroot Debian's cross compiler reads the host's /usr/include.
  if(NOT IS_ABSOLUTE "${STARTCFG_SYSROOT}" OR NOT IS_DIRECTORY "${STARTCFG_SYSROOT}")
    message(FATAL_ERROR "i686-linux-gnu.cmake: STARTCFG_SYSROOT must name the staging root, "
                        "an absolute directory (it is '${STARTCFG_SYSROOT}')")
  endif()
  set(CMAKE_SYSROOT "${STARTCFG_SYSROOT}")
endif()

if(STARTCFG_CROSS_BIN)
  set(CMAKE_C_COMPILER "${STARTCFG_CROSS_BIN}/i686-linux-gnu-gcc")
  set(CMAKE_CXX_COMPILER "${STARTCFG_CROSS_BIN}/i686-linux-gnu-g++")
else()
  set(CMAKE_C_COMPILER i686-linux-gnu-gcc)
  set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)
endif()

# Libraries, headers and packages from the sysroot only; programs (the
# build's own tools) from the host.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
