# Declares the GoogleTest program's tests to CTest, one test per suite: run after each link of
# the program (a post-build step, see CMakeLists.txt), it lists the program's tests and writes a
# file of add_test calls that ctest reads. A suite runs in one process with --gtest_filter, so a
# process starts once per suite rather than once per case (under the sanitizers a start costs
# more than most cases); a failing case is named in the suite's output.
#   EXE      the test program
#   OUT      the file to write
#   TIMEOUT  each suite's timeout in seconds (the slowdown factor multiplies it)
execute_process(COMMAND "${EXE}" --gtest_list_tests
  OUTPUT_VARIABLE listing RESULT_VARIABLE status TIMEOUT 60)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${EXE} --gtest_list_tests failed (${status}):\n${listing}")
endif()
# Suite lines start in the first column ("Suite." or "Prefix/Suite.  # TypeParam = ..."); the
# cases under them are indented.
string(REGEX MATCHALL "(^|\n)[A-Za-z_][A-Za-z0-9_/]*\\." suites "${listing}")
set(script "")
foreach(suite IN LISTS suites)
  string(STRIP "${suite}" suite)
  string(REGEX REPLACE "\\.$" "" suite "${suite}")
  string(APPEND script
    "add_test([==[${suite}]==] [==[${EXE}]==] [==[--gtest_filter=${suite}.*]==] --gtest_brief=1)\n"
    "set_tests_properties([==[${suite}]==] PROPERTIES TIMEOUT ${TIMEOUT})\n")
endforeach()
file(WRITE "${OUT}" "${script}")
