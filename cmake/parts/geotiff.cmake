# The geotiff tests compare with GDAL. The test binary is defined after this file
# is read, so the link waits until the top directory is done.
function(quorlith_geotiff_link_gdal)
  if(TARGET quorlith_tests)
    target_link_libraries(quorlith_tests PRIVATE PkgConfig::GDAL)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL quorlith_geotiff_link_gdal)
