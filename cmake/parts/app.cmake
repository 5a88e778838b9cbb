# The application tests make their GeoTIFF fixtures with GDAL. Ids come from process-wide
# counters, so the tests that check the first ids of a run also run alone, each in a
# process of its own.
function(quorlith_app_test_rules)
  if(TARGET quorlith_gl_tests)
    target_link_libraries(quorlith_gl_tests PRIVATE PkgConfig::GDAL)
    foreach(test AppFixture.AppStartupSetupBuildsTheStartMapAndTheAboutWindow
                 AppGridFixture.AppStartupDroppedTiffBecomesAGridOnItsOwnMapAndTheStartMapGoes)
      add_test(NAME fresh_process.${test} COMMAND quorlith_gl_tests --gtest_filter=${test})
      set_tests_properties(fresh_process.${test} PROPERTIES ENVIRONMENT QUORLITH_FRESH_PROCESS=1 TIMEOUT 300)
    endforeach()
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL quorlith_app_test_rules)
