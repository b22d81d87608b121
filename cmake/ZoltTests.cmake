# Every GoogleTest case of a test program is a CTest entry of its own
# ("<program>.<Suite>.<Case>"), so that `ctest -j` runs the cases side by
# side and a failure names its case. The cases are listed when CTest runs
# (not at build time, so that a cross-built program is never run on the
# build machine); a case added to a program is found without any change
# here.
include(GoogleTest)

# The test programs' own sources are compiled without optimisation and
# with line tables only: two to three times less to compile. The libraries
# and programs under test keep the build's options (what the test sources
# instantiate from the libraries' headers is compiled as test code; the
# whole-system tests run the optimised program).
set(ZOLT_TEST_CODE_OPTIONS "-O0;-g1" CACHE STRING "Compiler options of the test programs' own sources")

# zolt_add_gtests(<program> [TIMEOUT s] [PROPERTIES <test properties>...])
function(zolt_add_gtests target)
  cmake_parse_arguments(ARG "" "TIMEOUT" "PROPERTIES" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 600)
  endif()
  target_compile_options(${target} PRIVATE ${ZOLT_TEST_CODE_OPTIONS})
  gtest_discover_tests(${target}
    TEST_PREFIX "${target}."
    EXTRA_ARGS --gtest_brief=1
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    PROPERTIES TIMEOUT ${ARG_TIMEOUT} ${ARG_PROPERTIES})
endfunction()
