# The labels of the test cases, given when ctest reads them (after the cases each program listed
# at build time, in <program>_cases):
#   unit  a case of one library's test program that takes under a second: `ctest -L unit` is the
#         quick loop of an edit;
#   e2e   a case of e2e_tests, which runs corvane-cli itself;
#   slow  a case of a second or more (below), which is then no `unit` case.
# `ctest` without a label runs them all. Measure a case's time with ctest on a quiet machine
# (`ctest -j 1`, the seconds it prints beside each case); Labels.EverySlowCaseIsATestCase fails
# when a name below belongs to no case, such as one renamed.
#
# Run with -P (as that test does), it fails when STALE names any case.
cmake_policy(VERSION 3.25)
if(CMAKE_SCRIPT_MODE_FILE)
  if(STALE)
    string(REPLACE ";" "\n  " text "${STALE}")
    message(FATAL_ERROR "tests/labels.cmake names slow cases that no test program has:\n  ${text}")
  endif()
  return()
endif()

set(corvane_slow_cases
)

set(corvane_slow_seen)
foreach(kind unit e2e)
  string(TOUPPER ${kind} KIND)
  foreach(program IN LISTS CORVANE_${KIND}_TEST_PROGRAMS)
    foreach(case IN LISTS ${program}_cases)
      if(case IN_LIST corvane_slow_cases)
        list(APPEND corvane_slow_seen "${case}")
        if(kind STREQUAL e2e)
          set_tests_properties("${case}" PROPERTIES LABELS "e2e;slow")
        else()
          set_tests_properties("${case}" PROPERTIES LABELS slow)
        endif()
      else()
        set_tests_properties("${case}" PROPERTIES LABELS ${kind})
      endif()
    endforeach()
  endforeach()
endforeach()

# On Windows the POSIX files' cases are not built, so only the other systems check the names.
set(corvane_slow_stale)
if(CORVANE_LABELS_CHECK_STALE)
  foreach(case IN LISTS corvane_slow_cases)
    if(NOT case IN_LIST corvane_slow_seen)
      list(APPEND corvane_slow_stale "${case}")
    endif()
  endforeach()
endif()
add_test(Labels.EverySlowCaseIsATestCase "${CMAKE_COMMAND}" "-DSTALE=${corvane_slow_stale}" -P
  "${CMAKE_CURRENT_LIST_FILE}")
set_tests_properties(Labels.EverySlowCaseIsATestCase PROPERTIES LABELS unit)
