# How much slower than a release build at rest the tests run, read by ctest (a test include file
# of the build directory, see CMakeLists.txt) before any test is declared. The factor is
#   KOV_TEST_SLOWDOWN from the environment when it is set (a whole number, at least 1), else
#   the build's own (KOV_BUILD_SLOWDOWN: the sanitizer build runs slower than the release one)
#   times that of the collector's mode: KOV_GC_CHECK, or KOV_GC_STRESS at any period.
# Every test gets it in its environment as KOV_TEST_SLOWDOWN, by which the drivers multiply the
# waits that depend on start-up and on the speed of kov, and every test's TIMEOUT is multiplied
# by it, so that a slow mode on a loaded machine never turns into a failure.

# The collector's modes: KOV_GC_STRESS=1 makes some tests fifteen times slower at rest, the check
# mode at a period of 3 as much; the factors leave room for a machine busy with other work.
set(KOV_SLOWDOWN_STRESS 10)
set(KOV_SLOWDOWN_CHECK 10)

set(_kov_slowdown "$ENV{KOV_TEST_SLOWDOWN}")
if(NOT _kov_slowdown MATCHES "^[1-9][0-9]*$")
  set(_kov_slowdown ${KOV_BUILD_SLOWDOWN})
  if(NOT "$ENV{KOV_GC_CHECK}" STREQUAL "" AND NOT "$ENV{KOV_GC_CHECK}" STREQUAL "0")
    math(EXPR _kov_slowdown "${_kov_slowdown} * ${KOV_SLOWDOWN_CHECK}")
  elseif("$ENV{KOV_GC_STRESS}" MATCHES "^0*[1-9][0-9]*$")
    math(EXPR _kov_slowdown "${_kov_slowdown} * ${KOV_SLOWDOWN_STRESS}")
  endif()
endif()
set(ENV{KOV_TEST_SLOWDOWN} ${_kov_slowdown})

# The declarations that follow set each test's TIMEOUT through this: it is multiplied by the
# factor, every other property passes as it came.
function(set_tests_properties)
  set(code "")
  set(timeout_next FALSE)
  math(EXPR last "${ARGC} - 1")
  foreach(i RANGE ${last})
    set(arg "${ARGV${i}}")
    if(timeout_next AND arg MATCHES "^[0-9]+$")
      math(EXPR arg "${arg} * ${_kov_slowdown}")
    endif()
    set(timeout_next FALSE)
    if(arg STREQUAL "TIMEOUT")
      set(timeout_next TRUE)
    endif()
    string(APPEND code " [==[${arg}]==]")
  endforeach()
  cmake_language(EVAL CODE "_set_tests_properties(${code})")
endfunction()
