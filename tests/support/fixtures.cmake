# Real-database (and rsyslog) fixtures for CTest. Included once from lib_velmorix (or the top
# CMakeLists). Each database kind is a CTest fixture of the same name: a test
# with FIXTURES_REQUIRED pg gets a throw-away PostgreSQL server started once per
# ctest run and stopped at the end, even when tests fail.
include_guard(GLOBAL)

set(VELMORIX_FIXTURE_DIR ${CMAKE_BINARY_DIR}/fixtures CACHE INTERNAL "")
set(VELMORIX_FIXTURE_KINDS pg mariadb sqlite syslog pgcrash mariadbcrash CACHE INTERNAL "")

foreach(kind IN LISTS VELMORIX_FIXTURE_KINDS)
  add_test(NAME fixture.${kind}.start
           COMMAND ${PROJECT_SOURCE_DIR}/tests/support/${kind}.sh start ${VELMORIX_FIXTURE_DIR}/${kind}.env)
  set_tests_properties(fixture.${kind}.start PROPERTIES
                       FIXTURES_SETUP ${kind} LABELS "fixture;${kind}" TIMEOUT 180)
  add_test(NAME fixture.${kind}.stop
           COMMAND ${PROJECT_SOURCE_DIR}/tests/support/${kind}.sh stop ${VELMORIX_FIXTURE_DIR}/${kind}.env)
  set_tests_properties(fixture.${kind}.stop PROPERTIES
                       FIXTURES_CLEANUP ${kind} LABELS "fixture;${kind}" TIMEOUT 60)
endforeach()

# Tests link this to find the fixture files (tests/support/odbc_fixture.h).
if(NOT TARGET velmorix_test_fixture)
  add_library(velmorix_test_fixture INTERFACE)
  target_include_directories(velmorix_test_fixture INTERFACE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(velmorix_test_fixture INTERFACE
                             VELMORIX_FIXTURE_DIR="${VELMORIX_FIXTURE_DIR}")
endif()

# velmorix_db_tests(<target> SOURCES <files>... [DEPS <libs>...] LABELS <labels>...
#                   [DEFINITIONS <defs>...] [PREFIX <test-name-prefix>])
# One GoogleTest binary whose tests need the database fixtures named among its
# labels (pg, mariadb, sqlite). Binaries built from the same sources need a
# PREFIX so that their test names stay unique.
function(velmorix_db_tests target)
  cmake_parse_arguments(ARG "" "PREFIX" "SOURCES;DEPS;LABELS;DEFINITIONS;SERIAL" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} velmorix_test_fixture
                        GTest::gtest GTest::gtest_main)
  if(ARG_DEFINITIONS)
    target_compile_definitions(${target} PRIVATE ${ARG_DEFINITIONS})
  endif()
  set(fixtures "")
  foreach(l IN LISTS ARG_LABELS)
    if(l IN_LIST VELMORIX_FIXTURE_KINDS)
      list(APPEND fixtures ${l})
    endif()
  endforeach()
  # One SQLite file takes one writer at a time: its tests run one after another.
  set(locks "")
  if("sqlite" IN_LIST ARG_LABELS)
    set(locks RESOURCE_LOCK velmorix_sqlite)
  endif()
  include(GoogleTest)
  # SERIAL: gtest filters of tests that read what any server's start resets
  # in the shared database (index statistics): they run with nothing beside.
  set(filter "")
  if(ARG_SERIAL)
    list(JOIN ARG_SERIAL ":" serial)
    set(filter TEST_FILTER "-${serial}")
    gtest_discover_tests(${target} TEST_PREFIX "${ARG_PREFIX}" TEST_FILTER "${serial}"
                         PROPERTIES LABELS "${ARG_LABELS}" FIXTURES_REQUIRED "${fixtures}"
                         TIMEOUT 300 RUN_SERIAL TRUE ${locks} DISCOVERY_TIMEOUT 60)
  endif()
  gtest_discover_tests(${target} TEST_PREFIX "${ARG_PREFIX}" ${filter} PROPERTIES LABELS "${ARG_LABELS}"
                       FIXTURES_REQUIRED "${fixtures}" TIMEOUT 300 ${locks}
                       DISCOVERY_TIMEOUT 60)
endfunction()
