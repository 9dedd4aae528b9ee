# Unit tests: one GoogleTest program per folder of tests/ (tests/state -> test_state), run by ctest; the Windows
# programs run under Wine and the 32-bit Linux ones under qemu, both through CMAKE_CROSSCOMPILING_EMULATOR.
# End-to-end tests are Python scripts in tests/e2e. A cross build compiles GoogleTest from Debian's sources for its
# target (the installed libraries are x86-64 Linux ones).
if(CMAKE_CROSSCOMPILING)
  set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  set(MURMUREL_GTEST gtest gtest_main)
else()
  find_package(GTest REQUIRED)
  set(MURMUREL_GTEST GTest::gtest GTest::gtest_main)
endif()

# Windows programs run under Wine as on the Russian servers the plug-in serves (ANSI code page 1251).
if(WIN32)
  set(MURMUREL_TEST_ENVIRONMENT "WINEDEBUG=-all;LC_ALL=ru_RU.UTF-8;LANG=ru_RU.UTF-8")
elseif(CMAKE_CROSSCOMPILING)
  # The 32-bit Linux programs run emulated: the end-to-end tests' latency bounds grow by this factor.
  set(MURMUREL_TEST_ENVIRONMENT "MURMUREL_TIMING_FACTOR=3")
else()
  set(MURMUREL_TEST_ENVIRONMENT "")
endif()

# Every test runs through scripts/test-slot in the slot that ctest gives it (resource "netns": a network namespace
# and, under Wine, a Wine prefix of its own), so tests that bind the product's fixed ports run side by side when ctest
# is given the slots' resource file (scripts/test does that); without one they take turns.
set(MURMUREL_TEST_SLOT ${CMAKE_SOURCE_DIR}/scripts/test-slot run)
function(murmurel_test_in_slot name timeout environment)
  set_tests_properties(${name} PROPERTIES TIMEOUT ${timeout} RESOURCE_GROUPS "netns:1" ENVIRONMENT "${environment}")
endfunction()

file(GLOB MURMUREL_TEST_FOLDERS LIST_DIRECTORIES true ${CMAKE_SOURCE_DIR}/tests/*)
foreach(folder ${MURMUREL_TEST_FOLDERS})
  get_filename_component(layer ${folder} NAME)
  file(GLOB sources CONFIGURE_DEPENDS ${folder}/*.cpp)
  if(NOT IS_DIRECTORY ${folder} OR NOT sources)
    continue()
  endif()
  add_executable(test_${layer} ${sources})
  if(layer MATCHES "^(state|rpc|host)$")
    # These programs record the actions sent instead of routing them (tests/Action_recorder.h).
    target_sources(test_${layer} PRIVATE ${CMAKE_SOURCE_DIR}/tests/Action_recorder.cpp)
  endif()
  target_link_libraries(test_${layer} PRIVATE murmurel_testing murmurel_core ${MURMUREL_GTEST})
  target_include_directories(test_${layer} PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_BINARY_DIR}/deps/include)
  # Tests that read the plug-in's own sources (the translation keys the code uses) find them here.
  target_compile_definitions(test_${layer} PRIVATE MURMUREL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  if(EXISTS ${folder}/update_server.py)
    # These tests talk to a local HTTP server that the script starts around the program.
    find_package(Python3 COMPONENTS Interpreter)
    add_test(NAME unit_${layer} COMMAND ${MURMUREL_TEST_SLOT} ${Python3_EXECUTABLE} ${folder}/update_server.py
      ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:test_${layer}>)
  else()
    add_test(NAME unit_${layer} COMMAND ${MURMUREL_TEST_SLOT} ${CMAKE_CROSSCOMPILING_EMULATOR}
      $<TARGET_FILE:test_${layer}>)
  endif()
  # Some unit tests start synchronisation, which binds the product ports.
  murmurel_test_in_slot(unit_${layer} 600 "${MURMUREL_TEST_ENVIRONMENT}")
endforeach()

# The layer check (scripts/check-layers) on the product tree and on planted includes in a fixture tree; it reads
# sources only, so the native build runs it.
if(NOT CMAKE_CROSSCOMPILING)
  find_package(Python3 COMPONENTS Interpreter)
  add_test(NAME layers_check COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/layers/test_check_layers.py)
  set_tests_properties(layers_check PROPERTIES ENVIRONMENT "PYTHONDONTWRITEBYTECODE=1")
endif()

# End-to-end tests drive the real devhost and the plug-in library through real sockets on the product's fixed ports,
# each in its own slot.
# A test build of the plug-in for the sweep and error-handler tests: the product's sources and six exports plus the
# testing companions and two files that shorten cron_timer's interval and the limits (Fast_sweep.cpp) and plant faults
# (Planted_faults.cpp) through them.
add_library(murmurel_fastsweep SHARED ${CMAKE_SOURCE_DIR}/core/Exports.cpp ${MURMUREL_RESOURCES}
  ${CMAKE_SOURCE_DIR}/tests/e2e/plugin_hooks/Fast_sweep.cpp ${CMAKE_SOURCE_DIR}/tests/e2e/plugin_hooks/Planted_faults.cpp)
target_link_libraries(murmurel_fastsweep PRIVATE murmurel_testing murmurel_core)
if(WIN32)
  set_target_properties(murmurel_fastsweep PROPERTIES PREFIX "" OUTPUT_NAME "murmurel_fastsweep.cfplug" SUFFIX ".dll")
  target_link_options(murmurel_fastsweep PRIVATE -Wl,--kill-at ${CMAKE_SOURCE_DIR}/core/murmurel.def)
else()
  target_link_options(murmurel_fastsweep PRIVATE -Wl,--no-undefined
    -Wl,--version-script=${CMAKE_SOURCE_DIR}/core/exports.map)
endif()
add_dependencies(murmurel-devhost murmurel_fastsweep)

find_package(Python3 COMPONENTS Interpreter)
file(GLOB MURMUREL_E2E_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/e2e/test_*.py)
if(CMAKE_CROSSCOMPILING)
  set(MURMUREL_E2E_WRAPPER ${CMAKE_CROSSCOMPILING_EMULATOR})
else()
  set(MURMUREL_E2E_WRAPPER "")
endif()
# A script with several test classes runs as one ctest test per class (e2e_test_name.Class), so that they too run
# side by side; the browser script, one class of long scenarios, runs as one test per scenario
# (e2e_test_browser.scenario). Each runs the script with the class or method as unittest's argument.
function(murmurel_e2e_test test_name script)
  add_test(NAME ${test_name}
    COMMAND ${MURMUREL_TEST_SLOT} ${Python3_EXECUTABLE} ${script}
    --devhost $<TARGET_FILE:murmurel-devhost> --plugin $<TARGET_FILE:murmurel> --wrapper "${MURMUREL_E2E_WRAPPER}"
    ${ARGN})
  murmurel_test_in_slot(${test_name} 900 "PYTHONPATH=${CMAKE_SOURCE_DIR}/tests/e2e;PYTHONDONTWRITEBYTECODE=1;${MURMUREL_TEST_ENVIRONMENT};MURMUREL_FAST_SWEEP_PLUGIN=$<TARGET_FILE:murmurel_fastsweep>")
endfunction()

foreach(script ${MURMUREL_E2E_TESTS})
  get_filename_component(name ${script} NAME_WE)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${script})
  file(STRINGS ${script} classes REGEX "^class [A-Za-z0-9_]+\\(unittest\\.TestCase\\)")
  list(TRANSFORM classes REPLACE "^class ([A-Za-z0-9_]+).*" "\\1")
  list(LENGTH classes class_count)
  if(name STREQUAL "test_browser")
    file(STRINGS ${script} methods REGEX "^    def test_[A-Za-z0-9_]+\\(")
    list(TRANSFORM methods REPLACE "^    def test_([A-Za-z0-9_]+).*" "\\1")
    foreach(method ${methods})
      murmurel_e2e_test(e2e_${name}.${method} ${script} ${classes}.test_${method})
    endforeach()
  elseif(class_count GREATER 1)
    foreach(class ${classes})
      murmurel_e2e_test(e2e_${name}.${class} ${script} ${class})
    endforeach()
  else()
    murmurel_e2e_test(e2e_${name} ${script})
  endif()
endforeach()

# The exports live only in the plug-in library; the core tests call them directly.
if(TARGET test_core)
  target_sources(test_core PRIVATE ${CMAKE_SOURCE_DIR}/core/Exports.cpp)
endif()

# One fake host for every test program that needs one (tests/host/Fake_host: canned replies, recorded commands, a
# host directory).
foreach(layer core ui)
  if(TARGET test_${layer})
    target_sources(test_${layer} PRIVATE ${CMAKE_SOURCE_DIR}/tests/host/Fake_host.cpp)
  endif()
endforeach()

# The devhost's simulated chat has unit tests of its own (tests/devhost); it is not part of the plug-in.
if(TARGET test_devhost)
  target_sources(test_devhost PRIVATE ${CMAKE_SOURCE_DIR}/devhost/Chat.cpp)
endif()
