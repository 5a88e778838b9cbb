# The embedded 8 x 8 font must stay what tools/make_pixel_font.py makes of the
# public-domain misc-fixed 5x8 font: a hand edit or a table from another source fails.
set(QUORLITH_PIXEL_FONT_SOURCE /usr/share/fonts/X11/misc/5x8.pcf.gz)
if(EXISTS ${QUORLITH_PIXEL_FONT_SOURCE} AND EXISTS /usr/bin/python3)
  set(_regenerated ${CMAKE_CURRENT_BINARY_DIR}/pixel_font_glyphs.regenerated.inc)
  add_test(NAME pixel_font_regenerate
    COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tools/make_pixel_font.py ${QUORLITH_PIXEL_FONT_SOURCE} ${_regenerated})
  set_tests_properties(pixel_font_regenerate PROPERTIES FIXTURES_SETUP pixel_font_regenerated)
  add_test(NAME pixel_font_matches_its_generator
    COMMAND ${CMAKE_COMMAND} -E compare_files ${_regenerated}
      ${CMAKE_SOURCE_DIR}/src/gui/map/infrastructure/sources/pixel_font_glyphs.inc)
  set_tests_properties(pixel_font_matches_its_generator PROPERTIES FIXTURES_REQUIRED pixel_font_regenerated)
else()
  message(STATUS "xfonts-base or /usr/bin/python3 missing: the pixel font table is not checked against its generator")
endif()
