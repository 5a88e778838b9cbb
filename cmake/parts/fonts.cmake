# DejaVu Sans comes from Debian's fonts-dejavu-core; the icon subset is ours (tools/make_icon_font.py).
set(QUORLITH_DEJAVU_SANS /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf)
set(QUORLITH_DEJAVU_SANS_MONO /usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf)
if(NOT EXISTS ${QUORLITH_DEJAVU_SANS} OR NOT EXISTS ${QUORLITH_DEJAVU_SANS_MONO})
  message(FATAL_ERROR "DejaVu Sans not found: run tools/install-deps.sh")
endif()
quorlith_embed(quorlith_core quorlith_font_dejavu_sans ${QUORLITH_DEJAVU_SANS})
quorlith_embed(quorlith_core quorlith_font_dejavu_sans_mono ${QUORLITH_DEJAVU_SANS_MONO})
quorlith_embed(quorlith_core quorlith_font_material_symbols
  ${CMAKE_SOURCE_DIR}/resources/fonts/MaterialSymbolsOutlinedFilled-subset.ttf)
