# Locates GMP, MPFR, FLINT, Abseil and fmt. Debian 12's FLINT 2.9 ships no pkg-config or CMake
# file, so FLINT (like GMP and MPFR) is found by header and library name, 2.9 and 3.x alike.
find_path(GMP_INCLUDE_DIR gmpxx.h REQUIRED)
find_library(GMP_LIBRARY gmp REQUIRED)
find_library(GMPXX_LIBRARY gmpxx REQUIRED)
find_path(MPFR_INCLUDE_DIR mpfr.h REQUIRED)
find_library(MPFR_LIBRARY mpfr REQUIRED)
find_path(FLINT_INCLUDE_DIR flint/flint.h REQUIRED)
find_library(FLINT_LIBRARY flint REQUIRED)

# corvenna_flint_release(OUT INCLUDE_DIRS...): the release number FLINT's own header gives,
# __FLINT_RELEASE (major * 10000 + minor * 100 + patch), as the preprocessor evaluates it: 2.9
# spells it out from the version macros, 3.x through __FLINT_RELEASE_NUM, so the header is
# preprocessed rather than read.
function(corvenna_flint_release out)
  set(_probe "${CMAKE_BINARY_DIR}/CMakeFiles/corvenna_flint_release.cpp")
  file(WRITE "${_probe}" "#include <flint/flint.h>\ncorvenna_flint_release=__FLINT_RELEASE\n")
  set(_inc)
  foreach(_d IN LISTS ARGN)
    list(APPEND _inc "-I${_d}")
  endforeach()
  execute_process(COMMAND "${CMAKE_CXX_COMPILER}" -E -P ${_inc} "${_probe}"
                  OUTPUT_VARIABLE _pp ERROR_VARIABLE _err RESULT_VARIABLE _rc)
  string(REGEX MATCH "corvenna_flint_release=([^\n]*)" _line "${_pp}")
  set(_expr "${CMAKE_MATCH_1}")
  if(NOT _rc EQUAL 0 OR NOT _expr MATCHES "^[0-9 ()*+]+$")
    message(FATAL_ERROR "cannot read __FLINT_RELEASE from ${FLINT_INCLUDE_DIR}/flint/flint.h: "
                        "${_err}${_expr}")
  endif()
  math(EXPR _release "${_expr}")
  set(${out} ${_release} PARENT_SCOPE)
endfunction()

corvenna_flint_release(CORVENNA_FLINT_RELEASE "${FLINT_INCLUDE_DIR}" "${GMP_INCLUDE_DIR}"
                       "${MPFR_INCLUDE_DIR}")
math(EXPR _flint_major "${CORVENNA_FLINT_RELEASE} / 10000")
math(EXPR _flint_minor "${CORVENNA_FLINT_RELEASE} / 100 % 100")
math(EXPR _flint_patch "${CORVENNA_FLINT_RELEASE} % 100")
set(CORVENNA_FLINT_VERSION "${_flint_major}.${_flint_minor}.${_flint_patch}")
# 3.x is found and linked as 2.9 is; the one difference in its headers that the code meets is
# settled in core/flint/detail/compat.hpp.
if(CORVENNA_FLINT_RELEASE LESS 20900)
  message(FATAL_ERROR "corvenna needs FLINT 2.9 or newer; found ${CORVENNA_FLINT_VERSION}")
endif()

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
