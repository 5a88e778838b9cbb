# One interface target carries warnings, -Werror and the optional sanitizer.
add_library(quorlith_options INTERFACE)
target_compile_options(quorlith_options INTERFACE $<$<COMPILE_LANGUAGE:CXX>:
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align
  -Woverloaded-virtual -Wnull-dereference -Wimplicit-fallthrough
  # GCC 12's flow-based warnings misfire inside boost::container::small_vector.
  $<$<CXX_COMPILER_ID:GNU>:-Wno-maybe-uninitialized -Wno-dangling-pointer -Wno-stringop-overread>>)
if(QUORLITH_WERROR)
  target_compile_options(quorlith_options INTERFACE $<$<COMPILE_LANGUAGE:CXX>:-Werror>)
endif()
if(QUORLITH_SANITIZER)
  target_compile_options(quorlith_options INTERFACE
    -fsanitize=${QUORLITH_SANITIZER} -fno-omit-frame-pointer)
  target_link_options(quorlith_options INTERFACE -fsanitize=${QUORLITH_SANITIZER})
endif()
# The fuzz build instruments every library for libFuzzer with AddressSanitizer and UBSan;
# a UBSan report ends the run like a crash.
if(QUORLITH_FUZZ)
  target_compile_options(quorlith_options INTERFACE $<$<COMPILE_LANGUAGE:C,CXX>:
    -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer>)
  target_link_options(quorlith_options INTERFACE -fsanitize=address,undefined)
endif()
