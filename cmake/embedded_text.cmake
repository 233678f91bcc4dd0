# kesta_embed_text(<file> <name> <out>): writes <out>, a C++ header that
# holds the bytes of <file> as `inline constexpr char <name>[]`, ending in a
# NUL, and writes it again whenever <file> changes. For text the program
# carries, such as page scripts, kept in files of their own so that they
# read and lint as what they are.
function(kesta_embed_text file name out)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${file} -DOUTPUT=${out} -DNAME=${name}
            -P ${PROJECT_SOURCE_DIR}/cmake/embed_text_file.cmake
    DEPENDS ${file} ${PROJECT_SOURCE_DIR}/cmake/embed_text_file.cmake
    COMMENT "Embedding ${file}"
    VERBATIM)
endfunction()
