# Run as a script by kesta_embed_text(): INPUT, OUTPUT and NAME are set.
file(READ ${INPUT} hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
file(WRITE ${OUTPUT} "// Made at build time from ${INPUT}; do not edit.\n#pragma once\n\n"
           "inline constexpr char ${NAME}[] = {\n    ${bytes}'\\0'};\n")
