# Helper functions that every component uses, so that libraries, tests, fuzz targets, benchmarks and resource
# tables are built one way everywhere.
#
#   zv_library(name [STATIC] [OUTPUT_NAME n] SOURCES ... [INCLUDE dirs] [LINK libs] [DEFINES d] [RESOURCES file])
#       A shared library (a deliverable or a stand-in): hidden visibility, -Wl,--no-undefined. INCLUDE dirs are
#       public; LINK libraries are private unless prefixed with PUBLIC. STATIC builds a PIC archive instead,
#       for code compiled into several deliverables (such as the driver shell).
#   zv_executable(name SOURCES ... [LINK ...] [INCLUDE ...])
#   zv_test(name COMPONENT label SOURCES ... [LINK ...] [INCLUDE ...] [ENVIRONMENT k=v ...] [TSAN] [SERIAL])
#       A GoogleTest program discovered by CTest, its tests labelled by component. TSAN labels them
#       "<component>+tsan", so scripts/test runs them again in the thread-sanitizer build. SERIAL keeps them from running in
#       parallel with other tests (shared files, ports).
#   zv_fuzz(name COMPONENT label SOURCES ... [LINK ...] [CORPUS dir] [RUNS n] [TIMEOUT seconds, 900])
#       A libFuzzer target. With ZV_FUZZ (clang) it is a real fuzzer and a test gives it a short run; otherwise
#       it is linked to a replay driver that feeds it every corpus file, so the corpus stays a regression test.
#   zv_benchmark(name SOURCES ... [LINK ...])
#       A Google Benchmark program placed in <build>/bench-bin, where scripts/bench finds it.
#   zv_resources(target file)
#       Compiles a resource text file (see docs/resource-text.md) into a table linked into target and a header
#       <target>_res.h of its identifiers.

include(CMakeParseArguments)

find_package(Threads REQUIRED)
find_package(GTest REQUIRED)
include(GoogleTest)
find_package(PkgConfig REQUIRED)

find_program(ZV_CCACHE ccache)
if(ZV_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER ${ZV_CCACHE} CACHE STRING "" FORCE)
  set(CMAKE_CXX_COMPILER_LAUNCHER ${ZV_CCACHE} CACHE STRING "" FORCE)
endif()

# Paths in debug information and __FILE__ are written relative to the checkout, so an object does not depend on
# the folder it was built in and the compiler cache serves a clone in any folder (scripts/test sets
# CCACHE_BASEDIR and CCACHE_NOHASHDIR to match).
add_compile_options(-ffile-prefix-map=${CMAKE_SOURCE_DIR}/=)

set(ZV_WARNINGS -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)
if(ZV_WERROR)
  list(APPEND ZV_WARNINGS -Werror)
endif()

set(ZV_SAN_FLAGS "")
set(ZV_SANITIZER_PRELOAD "")
if(ZV_SANITIZE STREQUAL "address")
  set(ZV_SAN_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
                  OUTPUT_VARIABLE ZV_SANITIZER_PRELOAD OUTPUT_STRIP_TRAILING_WHITESPACE)
elseif(ZV_SANITIZE STREQUAL "thread")
  set(ZV_SAN_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libtsan.so
                  OUTPUT_VARIABLE ZV_SANITIZER_PRELOAD OUTPUT_STRIP_TRAILING_WHITESPACE)
elseif(NOT ZV_SANITIZE STREQUAL "")
  message(FATAL_ERROR "ZV_SANITIZE must be empty, 'address' or 'thread'")
endif()
if(ZV_SAN_FLAGS)
  add_compile_options(${ZV_SAN_FLAGS})
  add_link_options(${ZV_SAN_FLAGS})
endif()
# The integration tests drive the drivers through the real clients: unixODBC's library and isql, and pyodbc under
# the system's python3. Each is required, so that a machine without one fails here instead of quietly leaving
# those tests unregistered (scripts/setup-deps installs them all).
find_program(ZV_ISQL isql)
find_library(ZV_ODBC_LIB odbc)
if(NOT ZV_ISQL OR NOT ZV_ODBC_LIB)
  message(FATAL_ERROR "unixODBC's isql and libodbc are needed by the tests: run scripts/setup-deps")
endif()
execute_process(COMMAND /usr/bin/python3 -c "import pyodbc" RESULT_VARIABLE _zv_pyodbc_rc OUTPUT_QUIET ERROR_QUIET)
if(NOT _zv_pyodbc_rc EQUAL 0)
  message(FATAL_ERROR "/usr/bin/python3 with pyodbc is needed by the tests: run scripts/setup-deps")
endif()

# Programs outside the build (isql, python3) that load one of our instrumented libraries need the sanitizer
# run-time preloaded; tests put this in their environment. Leak checks stay off in such foreign processes.
if(ZV_SANITIZER_PRELOAD)
  set(ZV_FOREIGN_ENV "LD_PRELOAD=${ZV_SANITIZER_PRELOAD}" "ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0")
else()
  set(ZV_FOREIGN_ENV "")
endif()

if(ZV_FUZZ AND NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "ZV_FUZZ needs clang: configure with CC=clang CXX=clang++")
endif()
if(ZV_FUZZ)
  # Every object in a fuzz build carries coverage so the fuzzer sees into the libraries it drives. Undefined
  # behaviour ends the run like a crash, so a fuzz run with such a finding fails instead of passing.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined)
endif()

set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_C_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set(CMAKE_ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)

set(_zv_multi SOURCES INCLUDE LINK DEFINES ENVIRONMENT CORPUS RESOURCES)

function(_zv_link target)
  set(scope PRIVATE)
  foreach(item IN LISTS ARGN)
    if(item STREQUAL "PUBLIC" OR item STREQUAL "PRIVATE" OR item STREQUAL "INTERFACE")
      set(scope ${item})
    else()
      target_link_libraries(${target} ${scope} ${item})
    endif()
  endforeach()
endfunction()

function(_zv_common target)
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${ZV_WARNINGS}>
                                           $<$<COMPILE_LANGUAGE:C>:${ZV_WARNINGS}>)
endfunction()

function(zv_library name)
  cmake_parse_arguments(A "STATIC" "OUTPUT_NAME" "${_zv_multi}" ${ARGN})
  if(A_STATIC)
    add_library(${name} STATIC ${A_SOURCES})
  else()
    add_library(${name} SHARED ${A_SOURCES})
    # clang leaves the sanitizer run-time to the executable, so the fuzz build cannot insist on it here;
    # the main (gcc) build checks every library for undefined symbols.
    if(NOT ZV_FUZZ)
      target_link_options(${name} PRIVATE -Wl,--no-undefined)
    endif()
  endif()
  if(A_OUTPUT_NAME)
    set_target_properties(${name} PROPERTIES OUTPUT_NAME ${A_OUTPUT_NAME})
  endif()
  _zv_common(${name})
  if(A_INCLUDE)
    target_include_directories(${name} PUBLIC ${A_INCLUDE})
  endif()
  if(A_DEFINES)
    target_compile_definitions(${name} PRIVATE ${A_DEFINES})
  endif()
  _zv_link(${name} ${A_LINK})
  target_link_libraries(${name} PRIVATE Threads::Threads ${CMAKE_DL_LIBS})
  if(A_RESOURCES)
    zv_resources(${name} ${A_RESOURCES})
  endif()
endfunction()

function(zv_executable name)
  cmake_parse_arguments(A "" "" "${_zv_multi}" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  _zv_common(${name})
  if(A_INCLUDE)
    target_include_directories(${name} PRIVATE ${A_INCLUDE})
  endif()
  if(A_DEFINES)
    target_compile_definitions(${name} PRIVATE ${A_DEFINES})
  endif()
  _zv_link(${name} ${A_LINK})
  target_link_libraries(${name} PRIVATE Threads::Threads ${CMAKE_DL_LIBS})
endfunction()

add_custom_target(zv_tsan_tests)
add_custom_target(zv_fuzz_targets)

function(zv_test name)
  cmake_parse_arguments(A "TSAN;SERIAL" "COMPONENT" "${_zv_multi}" ${ARGN})
  if(NOT A_COMPONENT)
    message(FATAL_ERROR "zv_test(${name}) needs COMPONENT")
  endif()
  zv_executable(${name} SOURCES ${A_SOURCES} INCLUDE ${A_INCLUDE} DEFINES ${A_DEFINES}
                LINK ${A_LINK} GTest::gmock GTest::gtest_main)
  # One label per test: test discovery cannot carry a list. A thread-sanitizer test is labelled
  # "<component>+tsan", which both `ctest -L <component>` and `ctest -L tsan` select (labels match as regexes).
  set(labels ${A_COMPONENT})
  if(A_TSAN)
    string(APPEND labels "+tsan")
    add_dependencies(zv_tsan_tests ${name})
  endif()
  set(props LABELS ${labels} TIMEOUT 600)
  if(A_SERIAL)
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  if(A_ENVIRONMENT)
    list(APPEND props ENVIRONMENT "${A_ENVIRONMENT}")
  endif()
  # Each test is named after its program (langrt_st_tests.Names.DirectRegistration...), so the variants built
  # from one source (mt and st, one driver source built twice) report which build failed. A parameterised test
  # is named by its suite's name generator, or by its index: never by the bytes of its value, which can repeat
  # and hold addresses that change from build to build.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 TEST_PREFIX "${name}."
                       NO_PRETTY_VALUES NO_PRETTY_TYPES
                       WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
                       PROPERTIES ${props})
endfunction()

function(zv_fuzz name)
  cmake_parse_arguments(A "" "COMPONENT;RUNS;TIMEOUT" "${_zv_multi}" ${ARGN})
  if(NOT A_RUNS)
    set(A_RUNS 20000)
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 900)
  endif()
  if(ZV_FUZZ)
    zv_executable(${name} SOURCES ${A_SOURCES} INCLUDE ${A_INCLUDE} LINK ${A_LINK})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}-corpus)
    add_test(NAME fuzz.${name}
             COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=1
                     $<TARGET_FILE:${name}> -runs=${A_RUNS} -max_len=65536 ${work} ${A_CORPUS})
    set_tests_properties(fuzz.${name} PROPERTIES LABELS "fuzz;${A_COMPONENT}" TIMEOUT ${A_TIMEOUT}
                         FIXTURES_REQUIRED ${name}-corpus)
    add_test(NAME fuzz.${name}.corpus COMMAND ${CMAKE_COMMAND} -E make_directory ${work})
    set_tests_properties(fuzz.${name}.corpus PROPERTIES FIXTURES_SETUP ${name}-corpus LABELS fuzz)
  else()
    zv_executable(${name} SOURCES ${A_SOURCES} ${PROJECT_SOURCE_DIR}/cmake/fuzz_replay_main.cpp
                  INCLUDE ${A_INCLUDE} LINK ${A_LINK} platform_base)
    add_test(NAME fuzz-replay.${name} COMMAND $<TARGET_FILE:${name}> ${A_CORPUS})
    set_tests_properties(fuzz-replay.${name} PROPERTIES LABELS "${A_COMPONENT};fuzz-replay" TIMEOUT 600)
  endif()
  add_dependencies(zv_fuzz_targets ${name})
  set_property(GLOBAL APPEND PROPERTY ZV_FUZZ_TARGETS ${name})
endfunction()

if(ZV_BENCH)
  find_package(benchmark REQUIRED)
endif()

function(zv_benchmark name)
  cmake_parse_arguments(A "" "" "${_zv_multi}" ${ARGN})
  zv_executable(${name} SOURCES ${A_SOURCES} INCLUDE ${A_INCLUDE} LINK ${A_LINK} benchmark::benchmark)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench-bin)
endfunction()

function(zv_resources target file)
  get_filename_component(src ${file} ABSOLUTE)
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_res)
  set(out_cpp ${out_dir}/${target}_res.cpp)
  set(out_h ${out_dir}/${target}_res.h)
  add_custom_command(OUTPUT ${out_cpp} ${out_h}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
                     COMMAND $<TARGET_FILE:zvrc> ${src} ${target} ${out_h} ${out_cpp}
                     DEPENDS zvrc ${src}
                     COMMENT "Compiling resources of ${target}")
  target_sources(${target} PRIVATE ${out_cpp})
  target_include_directories(${target} PRIVATE ${out_dir})
  target_link_libraries(${target} PRIVATE platform_base)
endfunction()
