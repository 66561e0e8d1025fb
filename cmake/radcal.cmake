# One static library per subsystem, built from every .cpp in its folder, so that adding an
# operation never means touching a build file.
function(radcal_subsystem name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    add_library(radcal_${name} STATIC ${sources})
    set(scope PUBLIC)
  else()
    # A subsystem whose operations are not written yet.
    add_library(radcal_${name} INTERFACE)
    set(scope INTERFACE)
  endif()
  target_include_directories(radcal_${name} ${scope} ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(radcal_${name} ${scope} ${ARG_DEPS})
endfunction()

# One GoogleTest executable per test folder, built from every *_test.cpp in it. Each test is a
# test of its own, except the suites named in WHOLE_SUITES: their tests share one costly set-up
# (a simulated flight and its run), so each such suite runs as one test, its checks reported by
# name inside it.
function(radcal_test_suite name)
  cmake_parse_arguments(ARG "" "" "DEPS;WHOLE_SUITES" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name}_tests ${sources})
  target_link_libraries(${name}_tests PRIVATE radcal_test_support GTest::gtest GTest::gmock
                                              GTest::gtest_main ${ARG_DEPS})
  set(filter "")
  if(ARG_WHOLE_SUITES)
    list(TRANSFORM ARG_WHOLE_SUITES APPEND ".*" OUTPUT_VARIABLE whole)
    list(JOIN whole ":" whole)
    set(filter TEST_FILTER "-${whole}")
  endif()
  gtest_discover_tests(${name}_tests
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    ${filter}
    PROPERTIES ENVIRONMENT QT_QPA_PLATFORM=offscreen
               LABELS ${name})
  foreach(suite IN LISTS ARG_WHOLE_SUITES)
    add_test(NAME ${suite} COMMAND ${name}_tests --gtest_filter=${suite}.*)
    set_tests_properties(${suite} PROPERTIES ENVIRONMENT QT_QPA_PLATFORM=offscreen LABELS ${name})
  endforeach()
endfunction()
