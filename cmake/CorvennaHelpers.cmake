# Target helpers. A module directory (core/<m>/ or pelloq/<m>/, nested ones too) holds a
# CMakeLists.txt that calls corvenna_add_module once and corvenna_add_test for its test files.

# Applied to corvenna's own targets only; the libraries' headers come from system include
# directories, where the compiler does not warn, so -Werror cannot trip on them.
set(CORVENNA_WARNINGS -Wall -Wextra)
# From GCC 13 on, -Wmaybe-uninitialized reports the small-buffer storage of Abseil's
# InlinedVector (moved through std::optional) as possibly read unset: a false positive of the
# analysis after inlining. -Wuninitialized, for what is certainly read unset, stays on.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 13)
  list(APPEND CORVENNA_WARNINGS -Wno-maybe-uninitialized)
endif()
if(CORVENNA_WERROR)
  list(APPEND CORVENNA_WARNINGS -Werror)
endif()
if(CORVENNA_SANITIZE)
  set(CORVENNA_SAN_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  # Abseil's hash tables change their layout under a sanitizer unless NDEBUG_SANITIZER is set;
  # the system's Abseil libraries are built without one, so our inline code must keep theirs.
  add_compile_definitions(NDEBUG_SANITIZER)
  # GCC 14 refuses Abseil's constexpr comparison of a function pointer with null (its hash tables)
  # as "not a constant expression" once the null and nonnull checks instrument it.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 14)
    list(APPEND CORVENNA_SAN_FLAGS -fno-sanitize=null,nonnull-attribute,returns-nonnull-attribute)
  endif()
  add_compile_options(${CORVENNA_SAN_FLAGS})
  add_link_options(${CORVENNA_SAN_FLAGS})
endif()

# Adds every directory below ROOT that has a CMakeLists.txt, each as its own module.
function(corvenna_add_module_dirs root)
  file(GLOB_RECURSE _lists CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/${root}/*/CMakeLists.txt")
  list(SORT _lists)
  foreach(_l IN LISTS _lists)
    get_filename_component(_d "${_l}" DIRECTORY)
    add_subdirectory("${_d}")
  endforeach()
endfunction()

# corvenna_add_module(NAME [SOURCES a.cpp ...] [DEPS target ...])
# Builds static library corvenna_<NAME> (core) or pelloq_<NAME> (pelloq) from the listed sources,
# or from every .cpp in the directory (detail/ included) when SOURCES is omitted.
function(corvenna_add_module name)
  cmake_parse_arguments(M "" "" "SOURCES;DEPS" ${ARGN})
  file(RELATIVE_PATH _rel "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
  if(_rel MATCHES "^pelloq/")
    set(_target pelloq_${name})
  else()
    set(_target corvenna_${name})
  endif()
  if(NOT M_SOURCES)
    file(GLOB M_SOURCES CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp"
                                           "${CMAKE_CURRENT_SOURCE_DIR}/detail/*.cpp")
  endif()
  if(M_SOURCES)
    add_library(${_target} STATIC ${M_SOURCES})
    target_include_directories(${_target} PUBLIC "${PROJECT_SOURCE_DIR}")
    target_compile_options(${_target} PRIVATE ${CORVENNA_WARNINGS})
    target_link_libraries(${_target} PUBLIC ${M_DEPS})
  else()
    add_library(${_target} INTERFACE)
    target_include_directories(${_target} INTERFACE "${PROJECT_SOURCE_DIR}")
    target_link_libraries(${_target} INTERFACE ${M_DEPS})
  endif()
  if(_rel MATCHES "^core/")
    set_property(GLOBAL APPEND PROPERTY CORVENNA_CORE_MODULES ${_target})
  endif()
endfunction()

# corvenna_add_test(NAME [DIR tests/core] [LIBS target ...] [SOURCES extra.cpp ...])
# Builds <DIR>/<NAME>_test.cpp against GoogleTest and registers it with CTest.
function(corvenna_add_test name)
  if(NOT CORVENNA_BUILD_TESTS OR SKBUILD)
    return()
  endif()
  cmake_parse_arguments(T "" "DIR" "LIBS;SOURCES" ${ARGN})
  if(NOT T_DIR)
    file(RELATIVE_PATH _rel "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
    if(_rel MATCHES "^pelloq/")
      set(T_DIR tests/pelloq)
    else()
      set(T_DIR tests/core)
    endif()
  endif()
  set(_exe ${name}_test)
  add_executable(${_exe} "${PROJECT_SOURCE_DIR}/${T_DIR}/${name}_test.cpp" ${T_SOURCES})
  target_compile_options(${_exe} PRIVATE ${CORVENNA_WARNINGS})
  target_link_libraries(${_exe} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  add_test(NAME ${name} COMMAND ${_exe} --gtest_brief=1
           WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}/${T_DIR}")
endfunction()

# corvenna_add_bench(NAME [LIBS target ...]): builds bench/<NAME>_bench.cpp with Google Benchmark.
function(corvenna_add_bench name)
  if(NOT CORVENNA_BUILD_BENCH OR SKBUILD OR NOT TARGET benchmark::benchmark)
    return()
  endif()
  cmake_parse_arguments(B "" "" "LIBS" ${ARGN})
  add_executable(${name}_bench "${PROJECT_SOURCE_DIR}/bench/${name}_bench.cpp")
  target_compile_options(${name}_bench PRIVATE ${CORVENNA_WARNINGS})
  target_link_libraries(${name}_bench PRIVATE ${B_LIBS} benchmark::benchmark benchmark::benchmark_main)
endfunction()
