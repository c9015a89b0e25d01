# Build conventions shared by every component.
include(GoogleTest)

option(ZV_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(ZV_BUILD_TESTS "Build the test programs" ON)
option(ZV_TSAN "Build with ThreadSanitizer" OFF)
option(ZV_FUZZ "Build the libFuzzer targets (clang; AddressSanitizer and UndefinedBehaviorSanitizer)" OFF)
option(ZV_STDLIB_CHECKS "Build with the standard library's own checks (bad index, empty front(), ...)" OFF)

if(NOT WIN32 AND ZV_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# AddressSanitizer misses an index that stays inside a vector's spare capacity
# or inside a struct; the library's own checks end the program there. The
# Windows half has them always (below).
if(NOT WIN32 AND ZV_STDLIB_CHECKS)
  add_compile_definitions(_GLIBCXX_ASSERTIONS)
endif()

if(NOT WIN32 AND ZV_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

if(NOT WIN32 AND ZV_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "ZV_FUZZ needs clang (libFuzzer)")
  endif()
  # Everything is instrumented for coverage but the simulated world around
  # the code under test (cmake/fuzz-coverage-ignore.txt); only the fuzz
  # programs get libFuzzer's main. -O2: a sixth more executions per second
  # than -O1 with the same checks.
  set(zv_fuzz_ignore ${PROJECT_SOURCE_DIR}/cmake/fuzz-coverage-ignore.txt)
  add_compile_options(-O2 -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer -fsanitize-coverage-ignorelist=${zv_fuzz_ignore})
  # The program's own globals in sections of their own: the driver targets
  # save and restore them with their worlds (sim/fuzz/worldimage.h).
  add_compile_options(-include ${PROJECT_SOURCE_DIR}/sim/fuzz/worldsection.h)
  # The compiler reads the list but no build rule knows it: its digest among
  # the flags rebuilds every object when it changes.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${zv_fuzz_ignore})
  file(MD5 ${zv_fuzz_ignore} zv_fuzz_ignore_digest)
  add_compile_definitions(ZV_FUZZ_COVERAGE_LIST=${zv_fuzz_ignore_digest})
  add_link_options(-fsanitize=address,undefined)
  # One line per target for scripts/fuzz: name, program, seed folder, longest input.
  set(ZV_FUZZ_MANIFEST ${CMAKE_BINARY_DIR}/fuzz-targets.txt)
  file(WRITE ${ZV_FUZZ_MANIFEST} "")
endif()

if(WIN32)
  # Every PE file lands in one folder so programs find the DLLs they load,
  # and none of them needs a MinGW runtime DLL.
  set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  add_link_options(-static -static-libgcc -static-libstdc++)
  add_compile_definitions(WIN32_LEAN_AND_MEAN _WIN32_WINNT=0x0501 WINVER=0x0501)
  # Memory guards of the Windows half (it has no sanitizers): a stack canary in
  # every function with an array, bounds-checked string and memory functions,
  # and the standard library's own checks (a bad index or an empty front()).
  # Each ends the program with a trap or an abort, so a test fails where the
  # memory went wrong instead of passing over it.
  add_compile_options(-fstack-protector-strong)
  add_compile_definitions(_FORTIFY_SOURCE=2 _GLIBCXX_ASSERTIONS)
  add_link_options(-fstack-protector-strong)
endif()


# Warnings for our own targets only (GoogleTest is built with its own flags).
function(zv_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()

macro(zv_setup_googletest)
  if(ZV_BUILD_TESTS)
    set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/_googletest EXCLUDE_FROM_ALL SYSTEM)
    if(WIN32)
      add_subdirectory(${PROJECT_SOURCE_DIR}/platform/testsupport ${CMAKE_BINARY_DIR}/platform/testsupport)
    endif()
  endif()
endmacro()

# zv_add_test(NAME SOURCES a.cpp ... [LIBS lib ...] [LABELS l ...]
#             [ENVIRONMENT VAR=value ...] [PROPERTIES prop value ...] [GUI] [TIMEOUT seconds])
# One GoogleTest program; each of its cases becomes one CTest test.
# GUI marks programs that open windows (they need the display the test
# command provides). Test data is found through ZV_TESTDATA (the folder of
# the calling CMakeLists.txt) and ZV_SOURCE_DIR.
function(zv_add_test name)
  if(NOT ZV_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(arg "GUI" "TIMEOUT" "SOURCES;LIBS;LABELS;ENVIRONMENT;PROPERTIES" ${ARGN})
  add_executable(${name} ${arg_SOURCES})
  zv_warnings(${name})
  target_link_libraries(${name} PRIVATE ${arg_LIBS} GTest::gmock GTest::gtest_main)
  if(WIN32)
    target_link_libraries(${name} PRIVATE zv_crash_report)
  endif()
  target_compile_definitions(${name} PRIVATE
      ZV_TESTDATA="${CMAKE_CURRENT_SOURCE_DIR}"
      ZV_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
      ZV_BINARY_DIR="${CMAKE_BINARY_DIR}")
  set(labels ${arg_LABELS})
  if(arg_GUI)
    list(APPEND labels gui)
  endif()
  # Virtual time makes the native cases quick; under Wine the slowest program
  # takes seconds, so a minute is a hang, not a slow case.
  if(arg_TIMEOUT)
    set(props TIMEOUT ${arg_TIMEOUT})
  elseif(WIN32)
    set(props TIMEOUT 60)
  else()
    set(props TIMEOUT 600)
  endif()
  if(labels)
    list(APPEND props LABELS "${labels}")
  endif()
  if(arg_ENVIRONMENT)
    list(APPEND props ENVIRONMENT "${arg_ENVIRONMENT}")
  endif()
  list(APPEND props ${arg_PROPERTIES})
  gtest_discover_tests(${name}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 120
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
      PROPERTIES ${props})
endfunction()

# zv_add_bridge_test(NAME ...): zv_add_test for a Windows test program that
# reaches our driver: each run of it (not the listing of its cases) goes
# beside a bridge of its own, the native half's program (which the test
# command builds first), through scripts/with-bridge in front of Wine.
set(ZV_NATIVE_BRIDGE "${PROJECT_SOURCE_DIR}/build/native/sim/bridge/zv_bridge" CACHE FILEPATH
    "The native bridge program the Windows tests that reach our driver run beside")
function(zv_add_bridge_test name)
  if(WIN32)
    # The test discovery takes its runner from this variable.
    set(CMAKE_CROSSCOMPILING_EMULATOR
        "${PROJECT_SOURCE_DIR}/scripts/with-bridge;${ZV_NATIVE_BRIDGE};--;${PROJECT_SOURCE_DIR}/scripts/wine-run")
  endif()
  zv_add_test(${name} ${ARGN})
endfunction()

# zv_add_fuzz(NAME SOURCES a.cpp ... [LIBS lib ...] [INCLUDES dir ...]
#             SEEDS dir [MAX_LEN n] [RUNS n] [OPTIONS -flag=value ...] [REPLAY])
# One libFuzzer program (built only with ZV_FUZZ). Its test runs the seeds
# (the regression inputs among them) and then RUNS new inputs; `make fuzz`
# runs it for a set time instead. OPTIONS go to libFuzzer as they are.
# REPLAY: the program prints each input's outcome when ZV_FUZZ_OUTCOME is
# set; a second test checks that saved inputs come out the same in any
# order (scripts/fuzz-replay).
function(zv_add_fuzz name)
  if(WIN32 OR NOT ZV_FUZZ)
    return()
  endif()
  cmake_parse_arguments(arg "REPLAY" "SEEDS;MAX_LEN;RUNS" "SOURCES;LIBS;INCLUDES;OPTIONS" ${ARGN})
  if(NOT arg_MAX_LEN)
    set(arg_MAX_LEN 4096)
  endif()
  if(NOT arg_RUNS)
    set(arg_RUNS 20000)
  endif()
  add_executable(${name} ${arg_SOURCES})
  zv_warnings(${name})
  target_link_libraries(${name} PRIVATE ${arg_LIBS})
  target_include_directories(${name} PRIVATE ${arg_INCLUDES})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set(seeds ${CMAKE_CURRENT_SOURCE_DIR}/${arg_SEEDS})
  add_test(NAME ${name}
      COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/fuzz-one $<TARGET_FILE:${name}> ${seeds}
              ${CMAKE_CURRENT_BINARY_DIR}/${name}.work ${arg_MAX_LEN} runs ${arg_RUNS} ${arg_OPTIONS})
  set_tests_properties(${name} PROPERTIES TIMEOUT 600 LABELS fuzz)
  if(arg_REPLAY)
    add_test(NAME ${name}_replay
        COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/fuzz-replay $<TARGET_FILE:${name}> ${seeds} ${arg_OPTIONS})
    set_tests_properties(${name}_replay PROPERTIES TIMEOUT 300 LABELS fuzz)
  endif()
  # No blank at the end of a line: xargs -L would join it with the next one.
  set(line "${name} ${CMAKE_CURRENT_BINARY_DIR}/${name} ${seeds} ${arg_MAX_LEN}")
  if(arg_OPTIONS)
    list(JOIN arg_OPTIONS " " options)
    string(APPEND line " ${options}")
  endif()
  file(APPEND ${ZV_FUZZ_MANIFEST} "${line}\n")
endfunction()
