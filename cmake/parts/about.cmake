# The deployer's settings and the terms of use (resources/about/) are compiled into the core.
quorlith_embed(quorlith_core quorlith_about_toml ${CMAKE_SOURCE_DIR}/resources/about/about.toml)
quorlith_embed(quorlith_core quorlith_about_terms_md ${CMAKE_SOURCE_DIR}/resources/about/terms_of_use.md)
