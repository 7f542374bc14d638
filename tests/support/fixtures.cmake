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

# The scripted client libraries (tests/standins/odbc, the OCI stand-in) keep
# a copy of their journals in one folder for the whole run; the folder is
# emptied first, and after the last test on them the SQL Server and DB2
# statements are parsed by an outside grammar (tests/sqlgrammar). A test
# program on a stand-in takes VELMORIX_STANDIN_PROPERTIES among its properties.
set(VELMORIX_STANDIN_KEEP ${CMAKE_BINARY_DIR}/standin-journal CACHE INTERNAL "")
set(VELMORIX_STANDIN_PROPERTIES FIXTURES_REQUIRED standin
    ENVIRONMENT VELMORIX_STANDIN_KEEP=${VELMORIX_STANDIN_KEEP} CACHE INTERNAL "")
find_program(VELMORIX_NODE NAMES node nodejs)
if(NOT VELMORIX_NODE)
  set(VELMORIX_NODE node)
endif()
add_test(NAME fixture.standin.start COMMAND ${CMAKE_COMMAND} -E rm -rf ${VELMORIX_STANDIN_KEEP})
set_tests_properties(fixture.standin.start PROPERTIES FIXTURES_SETUP standin LABELS "fixture")
add_test(NAME sqlgrammar.StandinStatementsParse
         COMMAND ${VELMORIX_NODE} ${PROJECT_SOURCE_DIR}/tests/sqlgrammar/check.js ${VELMORIX_STANDIN_KEEP})
set_tests_properties(sqlgrammar.StandinStatementsParse PROPERTIES FIXTURES_CLEANUP standin
                     LABELS "fixture" TIMEOUT 120)
# The check itself on a journal of known statements: of a statement that
# parses, one read only as assignments, a gap whose rest is wrong, a whole
# gap and a catalogue call, just the two wrong ones are refused.
add_test(NAME sqlgrammar.WrongStatementsAreRefused
         COMMAND ${VELMORIX_NODE} ${PROJECT_SOURCE_DIR}/tests/sqlgrammar/check.js
                 ${PROJECT_SOURCE_DIR}/tests/sqlgrammar/testdata ${CMAKE_BINARY_DIR}/sqlgrammar-testdata)
set_tests_properties(sqlgrammar.WrongStatementsAreRefused PROPERTIES LABELS "unit" TIMEOUT 60
                     PASS_REGULAR_EXPRESSION
                     "MSSQL: 5 distinct statements, 2 parsed by transactsql; known gaps: trigger 1\n")

# Tests link this to find the fixture files (tests/support/odbc_fixture.h).
if(NOT TARGET velmorix_test_fixture)
  add_library(velmorix_test_fixture INTERFACE)
  target_include_directories(velmorix_test_fixture INTERFACE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(velmorix_test_fixture INTERFACE
                             VELMORIX_FIXTURE_DIR="${VELMORIX_FIXTURE_DIR}")
endif()

# velmorix_db_tests(<target> SOURCES <files>... [DEPS <libs>...] LABELS <labels>...
#                   [DEFINITIONS <defs>...] [PREFIX <test-name-prefix>] [SLOW])
# One GoogleTest binary whose tests need the database fixtures named among its
# labels (pg, mariadb, sqlite). Binaries built from the same sources need a
# PREFIX so that their test names stay unique.
function(velmorix_db_tests target)
  cmake_parse_arguments(ARG "SLOW" "PREFIX" "SOURCES;DEPS;LABELS;DEFINITIONS;SERIAL" ${ARGN})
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
  # A test that kills its server takes it down under the others' feet.
  foreach(kind pgcrash mariadbcrash)
    if(kind IN_LIST ARG_LABELS)
      set(locks RESOURCE_LOCK velmorix_${kind})
    endif()
  endforeach()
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
  # SLOW: the tests wait out a fixed time of the system (a minute or more);
  # labelled slow only, they keep their fixtures and stay out of -L <kind>.
  # (Test discovery flattens a list of labels.)
  set(labels "${ARG_LABELS}")
  if(ARG_SLOW)
    set(labels slow)
  endif()
  gtest_discover_tests(${target} TEST_PREFIX "${ARG_PREFIX}" ${filter} PROPERTIES LABELS "${labels}"
                       FIXTURES_REQUIRED "${fixtures}" TIMEOUT 300 ${locks}
                       DISCOVERY_TIMEOUT 60)
endfunction()
