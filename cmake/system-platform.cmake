# SPDX-License-Identifier: LGPL-2.1-or-later
# STARTCFG_PLATFORM=system: the switch's own platform libraries and headers,
# found where the firmware's sysroot has them (CMAKE_SYSROOT and
# CMAKE_FIND_ROOT_PATH re-root the search), as imported targets of the
# names platform/ gives the simulated switch's.  STARTCFG_<NAME>_LIBRARY and
# STARTCFG_<NAME>_INCLUDE_DIR name them where they lie elsewhere.
foreach(lib vdc platform-utils fileutil srg)
  string(MAKE_C_IDENTIFIER ${lib} header)
  string(TOUPPER ${header} var)
  find_path(STARTCFG_${var}_INCLUDE_DIR ${header}.h DOC "Directory of the platform header ${header}.h")
  find_library(STARTCFG_${var}_LIBRARY ${lib} DOC "The platform library lib${lib}")
  if(NOT STARTCFG_${var}_INCLUDE_DIR OR NOT STARTCFG_${var}_LIBRARY)
    message(FATAL_ERROR "STARTCFG_PLATFORM=system: lib${lib} or ${header}.h not found in the sysroot "
                        "'${CMAKE_SYSROOT}' (CMAKE_FIND_ROOT_PATH '${CMAKE_FIND_ROOT_PATH}'): set "
                        "STARTCFG_${var}_LIBRARY and STARTCFG_${var}_INCLUDE_DIR, or build with "
                        "STARTCFG_PLATFORM=sim")
  endif()
  add_library(${lib} SHARED IMPORTED GLOBAL)
  set_target_properties(${lib} PROPERTIES IMPORTED_LOCATION ${STARTCFG_${var}_LIBRARY}
                        INTERFACE_INCLUDE_DIRECTORIES ${STARTCFG_${var}_INCLUDE_DIR})
  message(STATUS "Platform library lib${lib}: ${STARTCFG_${var}_LIBRARY}")
endforeach()
