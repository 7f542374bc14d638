# velmorix_library(<target> [DEPS <libs>...])
# One static, position-independent library per folder, made of every .cpp/.c
# below the folder except tests/, bench/, fakes/ and shlib/ (what only a
# shared library made of it has). Headers are included as
# "<folder>/<header>.h" from the project root.
function(velmorix_library target)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  list(FILTER srcs EXCLUDE REGEX "/(tests|bench|fakes|shlib)/")
  add_library(${target} STATIC ${srcs})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS} Threads::Threads)
endfunction()

# velmorix_tests(<target> [DEPS <libs>...] [LABELS <labels>...])
# One GoogleTest binary of every .cpp in the folder's tests/ directory.
function(velmorix_tests target)
  cmake_parse_arguments(ARG "" "" "DEPS;LABELS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${target} ${srcs})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main)
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  include(GoogleTest)
  gtest_discover_tests(${target} PROPERTIES LABELS "${ARG_LABELS}"
                       DISCOVERY_TIMEOUT 60)
  if("unit" IN_LIST ARG_LABELS)
    velmorix_unit_target(${target})
  endif()
endfunction()

# velmorix_unit_target(<target>)
# Counts a test program among those of the unit label: the target
# velmorix_unit_tests builds them all and nothing else (the sanitizer build
# needs no more).
function(velmorix_unit_target target)
  set_property(GLOBAL APPEND PROPERTY VELMORIX_UNIT_TARGETS ${target})
endfunction()
