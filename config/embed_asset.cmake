# Writes a C++ source that holds one compressed page as a byte array.
#   cmake -DINPUT=<page.br> -DPLAIN=<page> -DOUTPUT=<file.cpp> -DSYMBOL=<name> -P embed_asset.cmake
file(READ "${INPUT}" hex HEX)
file(SIZE "${INPUT}" packed_size)
file(SIZE "${PLAIN}" plain_size)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n    " bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
"// Generated at build time from the frontend directory; do not edit.\n"
"#include <cstddef>\n\n"
"namespace config::generated {\n\n"
"extern const unsigned char ${SYMBOL}[] = {\n    ${bytes}\n};\n"
"extern const std::size_t ${SYMBOL}_size = ${packed_size};\n"
"extern const std::size_t ${SYMBOL}_plain_size = ${plain_size};\n\n"
"}  // namespace config::generated\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
