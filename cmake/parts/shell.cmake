# Application shell: build identity for the reports, and backtraces through Boost.Stacktrace
# with GCC's libbacktrace (shipped with the compiler in libgcc-12-dev).

set(QUORLITH_BUILD_IDENTITY ${CMAKE_CURRENT_BINARY_DIR}/generated/build_identity.h)
add_custom_target(quorlith_build_identity
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DOUT=${QUORLITH_BUILD_IDENTITY}
          -P ${CMAKE_SOURCE_DIR}/tools/build_identity.cmake
  BYPRODUCTS ${QUORLITH_BUILD_IDENTITY}
  VERBATIM)
add_dependencies(quorlith_core quorlith_build_identity)

execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libbacktrace.a
  OUTPUT_VARIABLE QUORLITH_LIBBACKTRACE OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT IS_ABSOLUTE "${QUORLITH_LIBBACKTRACE}" OR NOT EXISTS "${QUORLITH_LIBBACKTRACE}")
  message(FATAL_ERROR "libbacktrace.a not found next to the compiler (Debian: libgcc-12-dev)")
endif()
set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/error_reporting/error_reporting.cpp PROPERTIES
  COMPILE_DEFINITIONS "BOOST_STACKTRACE_USE_BACKTRACE")
target_link_libraries(quorlith_core PRIVATE ${QUORLITH_LIBBACKTRACE})
