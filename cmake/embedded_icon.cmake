# Decodes a PNG at build time into a C++ initializer of its RGBA bytes, so the
# shell carries its default window icon without reading a file at run time.
pkg_check_modules(LIBPNG REQUIRED IMPORTED_TARGET libpng)
add_executable(kesta_png_to_rgba ${PROJECT_SOURCE_DIR}/tools/png_to_rgba.cpp)
target_link_libraries(kesta_png_to_rgba PRIVATE PkgConfig::LIBPNG)

function(kesta_embed_icon png out)
  add_custom_command(
    OUTPUT ${out}
    COMMAND kesta_png_to_rgba ${png} ${out}
    DEPENDS kesta_png_to_rgba ${png}
    COMMENT "Decoding ${png}")
endfunction()
