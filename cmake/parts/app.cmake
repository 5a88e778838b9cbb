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

# The whole program under a private X server: top bar, side panel, status bar and the
# map window are drawn, and the start map shows the logo through "Blues" (its darkest
# blues on the ring left of the About window) on the map paint's grey.
find_program(QUORLITH_APP_XVFB Xvfb)
find_program(QUORLITH_APP_IMPORT import)
if(QUORLITH_APP_XVFB AND QUORLITH_APP_IMPORT AND EXISTS /usr/bin/python3)
  add_test(NAME quorlith_screenshot_check
    COMMAND ${CMAKE_SOURCE_DIR}/tools/screenshot_check.sh --size 1280x900 --settle 4
      --check size:1280x900
      --check not-uniform:0,0,0,30
      --check not-uniform:0,150,195,280
      --check not-uniform:205,-20,700,0
      --check has:210,150,0,200=b8d3f5~40
      --check has:216,190,1260,860=808080~2
      --check has:436,220,640,828=08244a~24
      --check has:436,220,640,828=b4d2e6~16
      ${CMAKE_BINARY_DIR}/quorlith_screenshot.png -- $<TARGET_FILE:quorlith>
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  set_tests_properties(quorlith_screenshot_check PROPERTIES TIMEOUT 120)
endif()

# A UTM 32N grid twice as wide as high dropped onto the real window, and no other input: a few
# seconds later it is fitted to the map area's width and drawn straight (the map's grey above
# and below it, edge to edge) and coloured from its data; the start map would show its light
# field in the band above.
find_program(QUORLITH_APP_CC NAMES cc gcc)
if(QUORLITH_APP_XVFB AND QUORLITH_APP_IMPORT AND QUORLITH_APP_CC AND EXISTS /usr/bin/python3)
  add_test(NAME quorlith_drop_check
    COMMAND ${CMAKE_SOURCE_DIR}/tools/drop_check.sh --size 1280x900 --after 6
      --check colour:216,190,1262,258=808080~2
      --check colour:216,790,1262,858=808080~2
      --check not-uniform:300,330,1180,720
      ${CMAKE_BINARY_DIR}/quorlith_drop_check.png "${QUANDREL_STRUCTURE_DIR}/utm32n_wide.tif" -- $<TARGET_FILE:quorlith>
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  set_tests_properties(quorlith_drop_check PROPERTIES TIMEOUT 120)
endif()
