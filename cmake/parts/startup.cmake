# Start-up: the embedded window icon, and the program's path for the tests that run it.
quorlith_embed(quorlith_core quorlith_window_icon ${CMAKE_SOURCE_DIR}/resources/quorlith_icon.png)

# Log lines of Trace records name source files relative to the checkout.
target_compile_options(quorlith_core PRIVATE -fmacro-prefix-map=${CMAKE_SOURCE_DIR}/=)
target_compile_options(quorlith PRIVATE -fmacro-prefix-map=${CMAKE_SOURCE_DIR}/=)

# The test target is defined after this file runs; attach its definition once everything exists.
function(quorlith_startup_test_rules)
  if(TARGET quorlith_tests)
    target_compile_definitions(quorlith_tests PRIVATE QUORLITH_BINARY="$<TARGET_FILE:quorlith>")
    add_dependencies(quorlith_tests quorlith)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL quorlith_startup_test_rules)
