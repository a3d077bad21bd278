# Read by ctest (a TEST_INCLUDE_FILES entry): one ctest test per GoogleTest suite of the unit-test
# program, which runs the suite's tests in one process (--gtest_filter=SUITE.*), so that nearly
# four thousand tests do not each pay for a process of a 100 MB program and its static setup.
# The test is named as its suite (`ctest -R XmlNode`); a failure names the failed tests in the
# output that --output-on-failure prints. Set by the file that includes this one:
# QUORAVIN_UNIT_TESTS (the program) and QUORAVIN_UNIT_TESTS_DIR (their working directory).
if(NOT EXISTS "${QUORAVIN_UNIT_TESTS}")
  add_test(quoravin_tests_NOT_BUILT "${QUORAVIN_UNIT_TESTS}")
  return()
endif()
execute_process(COMMAND "${QUORAVIN_UNIT_TESTS}" --gtest_list_tests
  WORKING_DIRECTORY "${QUORAVIN_UNIT_TESTS_DIR}" OUTPUT_VARIABLE listing RESULT_VARIABLE status
  TIMEOUT 60)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${QUORAVIN_UNIT_TESTS} --gtest_list_tests failed (${status}):\n${listing}")
endif()
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  # Suites start in the first column ("Suite." or "Prefix/Suite/0.  # TypeParam = ..."); their
  # tests follow, indented.
  if(line MATCHES "^([^ #][^ ]*)\\.")
    set(suite "${CMAKE_MATCH_1}")
    add_test("${suite}" "${QUORAVIN_UNIT_TESTS}" "--gtest_filter=${suite}.*"
      --gtest_also_run_disabled_tests)
    set_tests_properties("${suite}" PROPERTIES WORKING_DIRECTORY "${QUORAVIN_UNIT_TESTS_DIR}")
  endif()
endforeach()
