# The program with a grid and a hillshade derived from it, and a screenshot check of its
# side panel under Xvfb: the Maps table's rows stand below the "Maps" heading.
add_executable(quorlith_side_panel_demo ${CMAKE_SOURCE_DIR}/tests/screenshot/side_panel_demo.cpp)
target_link_libraries(quorlith_side_panel_demo PRIVATE quorlith_core PkgConfig::GDAL)

find_program(QUORLITH_SIDEBAR_XVFB Xvfb)
find_program(QUORLITH_SIDEBAR_IMPORT import)
if(QUORLITH_SIDEBAR_XVFB AND QUORLITH_SIDEBAR_IMPORT AND EXISTS /usr/bin/python3)
  add_test(NAME side_panel_screenshot_check
    COMMAND ${CMAKE_SOURCE_DIR}/tools/screenshot_check.sh --size 1280x900 --settle 4
      --check size:1280x900
      --check not-uniform:0,150,195,220
      ${CMAKE_BINARY_DIR}/side_panel_screenshot.png -- $<TARGET_FILE:quorlith_side_panel_demo>
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  set_tests_properties(side_panel_screenshot_check PROPERTIES TIMEOUT 120)
endif()
