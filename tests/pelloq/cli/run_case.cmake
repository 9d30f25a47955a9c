# Runs the `pelloq` program on one golden case and compares what it did with what the case
# expects. Called by CTest as
#   cmake -DPELLOQ=<program> -DCASE=<case directory> -DWORK=<scratch directory> -P run_case.cmake
#
# A case directory holds the program's input files (copied to WORK, where the program runs) and
# these control files, each optional:
#   args        the arguments, one per line
#   stdin       standard input (otherwise empty)
#   stdout      the expected standard output, byte for byte (otherwise: empty)
#   status      the expected exit status (otherwise 0)
#   expected/   files that must exist in WORK afterwards with exactly this content
#   exists      names of files that must exist afterwards, one per line
#   absent      names of files that must not exist afterwards, one per line
#   stderr_has  texts that standard error must contain, one per line
#   no_path     run with a program search path that finds nothing (no Graphviz `dot`)
#   needs_dot   skip the case when Graphviz `dot` is not installed
cmake_minimum_required(VERSION 3.25)

set(_control args stdin stdout status expected exists absent stderr_has no_path needs_dot)

if(EXISTS "${CASE}/needs_dot")
  find_program(_dot dot)
  if(NOT _dot)
    message(STATUS "skipped: Graphviz dot is not installed")
    return()
  endif()
endif()

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
file(GLOB _entries RELATIVE "${CASE}" "${CASE}/*")
foreach(_e IN LISTS _entries)
  if(NOT _e IN_LIST _control)
    file(COPY "${CASE}/${_e}" DESTINATION "${WORK}")
  endif()
endforeach()

set(_args)
if(EXISTS "${CASE}/args")
  file(STRINGS "${CASE}/args" _args)
endif()
set(_stdin_file /dev/null)
if(EXISTS "${CASE}/stdin")
  set(_stdin_file "${CASE}/stdin")
endif()
set(_env --unset=PELLOQ_LOG --unset=PELLOQ_LOG_STYLE)
if(EXISTS "${CASE}/no_path")
  list(APPEND _env "PATH=${WORK}/no-such-directory")
endif()

execute_process(COMMAND "${CMAKE_COMMAND}" -E env ${_env} "${PELLOQ}" ${_args}
                WORKING_DIRECTORY "${WORK}"
                INPUT_FILE "${_stdin_file}"
                OUTPUT_VARIABLE _out
                ERROR_VARIABLE _err
                RESULT_VARIABLE _status)

set(_failures "")
macro(fail text)
  string(APPEND _failures "${text}\n")
endmacro()

set(_want_status 0)
if(EXISTS "${CASE}/status")
  file(STRINGS "${CASE}/status" _want_status LIMIT_COUNT 1)
endif()
if(NOT _status STREQUAL _want_status)
  fail("exit status ${_status}, expected ${_want_status}")
endif()

set(_want_out "")
if(EXISTS "${CASE}/stdout")
  file(READ "${CASE}/stdout" _want_out)
endif()
if(NOT _out STREQUAL _want_out)
  fail("standard output differs:\n--- got\n${_out}--- expected\n${_want_out}---")
endif()

if(EXISTS "${CASE}/stderr_has")
  file(STRINGS "${CASE}/stderr_has" _texts)
  foreach(_t IN LISTS _texts)
    string(FIND "${_err}" "${_t}" _at)
    if(_at EQUAL -1)
      fail("standard error lacks \"${_t}\"")
    endif()
  endforeach()
endif()

if(IS_DIRECTORY "${CASE}/expected")
  file(GLOB _files RELATIVE "${CASE}/expected" "${CASE}/expected/*")
  foreach(_f IN LISTS _files)
    if(NOT EXISTS "${WORK}/${_f}")
      fail("${_f} was not written")
    else()
      file(READ "${WORK}/${_f}" _got)
      file(READ "${CASE}/expected/${_f}" _want)
      if(NOT _got STREQUAL _want)
        fail("${_f} differs from expected/${_f} (see ${WORK}/${_f})")
      endif()
    endif()
  endforeach()
endif()

foreach(_kind exists absent)
  if(EXISTS "${CASE}/${_kind}")
    file(STRINGS "${CASE}/${_kind}" _names)
    foreach(_n IN LISTS _names)
      if(_kind STREQUAL "exists" AND NOT EXISTS "${WORK}/${_n}")
        fail("${_n} does not exist")
      elseif(_kind STREQUAL "absent" AND EXISTS "${WORK}/${_n}")
        fail("${_n} exists")
      endif()
    endforeach()
  endif()
endforeach()

if(_failures)
  message(FATAL_ERROR "case ${CASE}:\n${_failures}standard error:\n${_err}")
endif()
