# Every GoogleTest case of a test program is a CTest entry of its own
# ("<program>.<Suite>.<Case>"), so that `ctest -j` runs the cases side by
# side and a failure names its case. The cases are listed when CTest runs
# (not at build time, so that a cross-built program is never run on the
# build machine); a case added to a program is found without any change
# here.
include(GoogleTest)

# zolt_add_gtests(<program> [TIMEOUT s] [PROPERTIES <test properties>...])
function(zolt_add_gtests target)
  cmake_parse_arguments(ARG "" "TIMEOUT" "PROPERTIES" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 600)
  endif()
  gtest_discover_tests(${target}
    TEST_PREFIX "${target}."
    EXTRA_ARGS --gtest_brief=1
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    PROPERTIES TIMEOUT ${ARG_TIMEOUT} ${ARG_PROPERTIES})
endfunction()
