# The program with one annotation layer of each kind over the start map, and a screenshot
# check that each kind is drawn in its layer colour.
add_executable(quorlith_annotation_demo ${CMAKE_SOURCE_DIR}/tests/screenshot/annotation_demo.cpp)
target_link_libraries(quorlith_annotation_demo PRIVATE quorlith_core)

# Each kind in its quarter of the start map (the view zooms to the logo's extent): the
# outlines and marks carry the layer colour itself, the fills half of it over the map.
find_program(QUORLITH_ANNOTATION_XVFB Xvfb)
find_program(QUORLITH_ANNOTATION_IMPORT import)
if(QUORLITH_ANNOTATION_XVFB AND QUORLITH_ANNOTATION_IMPORT AND EXISTS /usr/bin/python3)
  add_test(NAME annotation_screenshot_check
    COMMAND ${CMAKE_SOURCE_DIR}/tools/screenshot_check.sh --size 1280x900 --settle 4
      --check size:1280x900
      --check has:530,320,640,420=00ff00~12
      --check has:830,310,950,430=00ffff~12
      --check has:480,600,670,780=ff00ff~12
      --check has:790,540,1000,750=ffff00~12
      ${CMAKE_BINARY_DIR}/annotation_screenshot.png -- $<TARGET_FILE:quorlith_annotation_demo>
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  set_tests_properties(annotation_screenshot_check PROPERTIES TIMEOUT 120)
endif()
