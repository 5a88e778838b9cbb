# Writes OUT with the commit the build compiles (8 hexadecimal digits, "00000000" outside a
# git checkout) and the checkout directory, rewriting it only when they change.
execute_process(COMMAND git rev-parse --short=8 HEAD
  WORKING_DIRECTORY ${SOURCE_DIR} OUTPUT_VARIABLE version OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE result ERROR_QUIET)
if(NOT result EQUAL 0 OR NOT version MATCHES "^[0-9a-f]+$")
  set(version "00000000")
endif()
string(SUBSTRING "${version}" 0 8 version)
set(content "#pragma once\n#define QUORLITH_GIT_VERSION \"${version}\"\n#define QUORLITH_CHECKOUT_DIR \"${SOURCE_DIR}\"\n")
if(EXISTS ${OUT})
  file(READ ${OUT} old)
endif()
if(NOT "${old}" STREQUAL "${content}")
  file(WRITE ${OUT} "${content}")
endif()
