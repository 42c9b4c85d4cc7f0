# skotula_add_qtest(<name> SOURCES <files...> LIBS <targets...>)
# One QTest executable per test source; every test runs on the offscreen
# platform so that ctest behaves the same on a build server and a desktop.
function(skotula_add_qtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE Qt6::Test ${ARG_LIBS})
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;SKOTULA_TESTDATA=${PROJECT_SOURCE_DIR}/tests/data"
    TIMEOUT 300)
endfunction()

# skotula_add_gtest(<name> SOURCES <files...> LIBS <targets...>)
# For the Qt-free core: GoogleTest, so its tests run without Qt installed.
function(skotula_add_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  find_package(GTest REQUIRED)
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main ${ARG_LIBS})
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT 300)
endfunction()
