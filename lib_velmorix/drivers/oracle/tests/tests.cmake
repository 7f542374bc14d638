# The OCI stand-in, built under both client file names and as the variants
# that lack an entry point; each lands in its own folder below
# ${CMAKE_BINARY_DIR}/ocistandin/<variant>/, for the tests to put on the
# loader's path.
set(_oci_dir ${CMAKE_CURRENT_LIST_DIR})
set(_oci_variants full noenv noversion nocallback)
set(_oci_defs_full "")
set(_oci_defs_noenv OCISTANDIN_NO_ENVCREATE)
set(_oci_defs_noversion OCISTANDIN_NO_CLIENTVERSION)
set(_oci_defs_nocallback OCISTANDIN_NO_CALLBACK)
set(_oci_standin_targets)
foreach(_v IN LISTS _oci_variants)
  # One compile per variant; both file names link the same objects.
  set(_o velmorix_ocistandin_${_v}_objs)
  add_library(${_o} OBJECT ${_oci_dir}/standin/ocistandin.cpp)
  target_include_directories(${_o} PRIVATE ${PROJECT_SOURCE_DIR})
  # Unique symbols would pin the library in memory, and a refused library
  # must really go away for the next load to find another file (gcc makes
  # them; clang does not).
  target_compile_options(${_o} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-fno-gnu-unique>)
  if(_oci_defs_${_v})
    target_compile_definitions(${_o} PRIVATE ${_oci_defs_${_v}})
  endif()
  foreach(_n clntsh tboci)
    set(_t velmorix_ocistandin_${_v}_${_n})
    add_library(${_t} SHARED $<TARGET_OBJECTS:${_o}>)
    set_target_properties(${_t} PROPERTIES OUTPUT_NAME ${_n} LINKER_LANGUAGE CXX
                          LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/ocistandin/${_v})
    list(APPEND _oci_standin_targets ${_t})
  endforeach()
endforeach()

# The scripted ODBC library too, for the connections that run with OracleODBC.
velmorix_server_tests(lib_velmorix_oracle_unit_tests GLOBS ${_oci_dir}/*.cpp STANDIN
                      DEFINITIONS VELMORIX_OCISTANDIN_DIR="${CMAKE_BINARY_DIR}/ocistandin"
                      VELMORIX_ODBC_STANDIN="$<TARGET_FILE:velmorix_odbc_standin>")
add_dependencies(lib_velmorix_oracle_unit_tests ${_oci_standin_targets} velmorix_odbc_standin)
