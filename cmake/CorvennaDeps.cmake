# Locates GMP, MPFR, FLINT, Abseil and fmt. Debian 12's FLINT 2.9 ships no pkg-config or CMake
# file, so FLINT (like GMP and MPFR) is found by header and library name.
find_path(GMP_INCLUDE_DIR gmpxx.h REQUIRED)
find_library(GMP_LIBRARY gmp REQUIRED)
find_library(GMPXX_LIBRARY gmpxx REQUIRED)
find_path(MPFR_INCLUDE_DIR mpfr.h REQUIRED)
find_library(MPFR_LIBRARY mpfr REQUIRED)
find_path(FLINT_INCLUDE_DIR flint/flint.h REQUIRED)
find_library(FLINT_LIBRARY flint REQUIRED)

file(STRINGS "${FLINT_INCLUDE_DIR}/flint/flint.h" _flint_ver REGEX "^#define __FLINT_VERSION[ \t]+[0-9]+")
file(STRINGS "${FLINT_INCLUDE_DIR}/flint/flint.h" _flint_min REGEX "^#define __FLINT_VERSION_MINOR[ \t]+[0-9]+")
string(REGEX MATCH "[0-9]+" _flint_ver "${_flint_ver}")
string(REGEX MATCH "[0-9]+" _flint_min "${_flint_min}")
if(NOT _flint_ver)
  # FLINT 3 moved the version macros to flint-config.h / the library; fall back to a probe.
  file(GLOB _flint_cfg "${FLINT_INCLUDE_DIR}/flint/flint-config.h")
  set(_flint_ver "3")
  set(_flint_min "x")
endif()
set(CORVENNA_FLINT_VERSION "${_flint_ver}.${_flint_min}")

foreach(_lib gmp gmpxx mpfr flint)
  string(TOUPPER ${_lib} _up)
  if(NOT TARGET corvenna::${_lib})
    add_library(corvenna::${_lib} UNKNOWN IMPORTED)
    set(_inc ${${_up}_INCLUDE_DIR})
    if(_lib STREQUAL "gmpxx")
      set(_inc ${GMP_INCLUDE_DIR})
    endif()
    set_target_properties(corvenna::${_lib} PROPERTIES
      IMPORTED_LOCATION "${${_up}_LIBRARY}"
      INTERFACE_INCLUDE_DIRECTORIES "${_inc}")
  endif()
endforeach()
set_property(TARGET corvenna::gmpxx APPEND PROPERTY INTERFACE_LINK_LIBRARIES corvenna::gmp)
set_property(TARGET corvenna::mpfr APPEND PROPERTY INTERFACE_LINK_LIBRARIES corvenna::gmp)
set_property(TARGET corvenna::flint APPEND PROPERTY INTERFACE_LINK_LIBRARIES corvenna::mpfr corvenna::gmp)

find_package(absl CONFIG REQUIRED)
find_package(fmt REQUIRED)
find_package(Threads REQUIRED)
