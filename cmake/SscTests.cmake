# SPDX-License-Identifier: Apache-2.0
# One way to build and register a GoogleTest executable, so that every test
# is discovered with the same options and labelled the same way.
#
#   ssc_gtest(NAME SOURCES src... [LIBS lib...] [DEFINES def...]
#             [SLOW gtest-filter] [TIMEOUT seconds] [DEPENDS target...])
#
# SLOW names the cases that take over a second ("*" for all): they carry the
# label "slow", which ./scripts/test --quick leaves out. Every test executable
# gets the warnings and SSC_TEST_CAPTURE, the phone's capture the tests share.
find_package(GTest REQUIRED)
include(GoogleTest)

set(SSC_TEST_CAPTURE
  ${PROJECT_SOURCE_DIR}/testdata/captures/android-le-extended-adv-reports-35dev-fossibot.btsnoop)

function(ssc_gtest name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "SLOW;TIMEOUT" "SOURCES;LIBS;DEFINES;DEPENDS")
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ${arg_LIBS} GTest::gtest GTest::gmock GTest::gtest_main
    Threads::Threads)
  target_compile_options(${name} PRIVATE ${SSC_WARNINGS})
  # tests/support's headers (temp_dir.h: a folder of each test's own).
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
  target_compile_definitions(${name} PRIVATE SSC_TEST_CAPTURE="${SSC_TEST_CAPTURE}" ${arg_DEFINES})
  if(arg_DEPENDS)
    add_dependencies(${name} ${arg_DEPENDS})
  endif()
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 120)
  endif()
  set(common NO_PRETTY_VALUES DISCOVERY_TIMEOUT 60)
  # One label at most: gtest_discover_tests splits a list of them. A folder's
  # label (e2e) is its directory's LABELS property.
  set(fast_props TIMEOUT ${arg_TIMEOUT})
  set(slow_props TIMEOUT ${arg_TIMEOUT} LABELS slow)
  if(arg_SLOW STREQUAL "*")
    gtest_discover_tests(${name} ${common} PROPERTIES ${slow_props})
  elseif(arg_SLOW)
    gtest_discover_tests(${name} ${common} TEST_FILTER "${arg_SLOW}" PROPERTIES ${slow_props})
    gtest_discover_tests(${name} ${common} TEST_FILTER "-${arg_SLOW}" PROPERTIES ${fast_props})
  else()
    gtest_discover_tests(${name} ${common} PROPERTIES ${fast_props})
  endif()
endfunction()
