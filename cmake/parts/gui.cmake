# A small GLFW + ImGui program drawing the main frame's panels, and a screenshot
# check of it under Xvfb (tools/screenshot_check.sh, tools/pixel_check.py).
add_executable(quorlith_gui_demo ${CMAKE_SOURCE_DIR}/tests/screenshot/gui_demo.cpp)
target_link_libraries(quorlith_gui_demo PRIVATE quorlith_core)

find_program(QUORLITH_XVFB Xvfb)
find_program(QUORLITH_IMPORT import)
if(QUORLITH_XVFB AND QUORLITH_IMPORT AND EXISTS /usr/bin/python3)
  # The tab texts in the top band, the side panel's rows under the top bar (about
  # 117 rows high), the status bar right of the side panel, and an empty stretch
  # of the centre in the dark style's panel fill.
  add_test(NAME gui_screenshot_check
    COMMAND ${CMAKE_SOURCE_DIR}/tools/screenshot_check.sh --size 640x400
      --check size:640x400
      --check not-uniform:0,0,0,30
      --check not-uniform:0,125,195,160
      --check not-uniform:205,-18,0,0
      --check colour:300,200,600,300=0f0f0f~2
      ${CMAKE_CURRENT_BINARY_DIR}/gui_screenshot.png -- $<TARGET_FILE:quorlith_gui_demo> 640 400)
  set_tests_properties(gui_screenshot_check PROPERTIES TIMEOUT 120)
  # A program that never draws must not pass for one that did.
  add_test(NAME gui_screenshot_check_needs_a_frame
    COMMAND ${CMAKE_SOURCE_DIR}/tools/screenshot_check.sh --size 64x64 --timeout 3
      ${CMAKE_CURRENT_BINARY_DIR}/gui_screenshot_none.png -- /bin/sleep 30)
  set_tests_properties(gui_screenshot_check_needs_a_frame PROPERTIES
    PASS_REGULAR_EXPRESSION "no frame drawn within 3s" TIMEOUT 60)
else()
  message(STATUS "Xvfb, ImageMagick or /usr/bin/python3 missing: no screenshot check")
endif()
