# DejaVu Sans comes from Debian's fonts-dejavu-core; the icon subset is ours (tools/make_icon_font.py).
set(QUORLITH_DEJAVU_SANS /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf)
if(NOT EXISTS ${QUORLITH_DEJAVU_SANS})
  message(FATAL_ERROR "DejaVu Sans not found: run tools/install-deps.sh")
endif()
quorlith_embed(quorlith_core quorlith_font_dejavu_sans ${QUORLITH_DEJAVU_SANS})
quorlith_embed(quorlith_core quorlith_font_material_symbols
  ${CMAKE_SOURCE_DIR}/resources/fonts/MaterialSymbolsOutlinedFilled-subset.ttf)
