# Turns a text file into a C++ source holding its bytes, at build time:
#   cmake -DINPUT=file -DOUTPUT=source.cpp -DSYMBOL=name -DNAMESPACE=ns -P EmbedText.cmake
# The source defines `const char SYMBOL[]` (no terminating zero counted) and
# `const std::size_t SYMBOL_size` in namespace NAMESPACE.
file(READ "${INPUT}" _hex HEX)
string(LENGTH "${_hex}" _digits)
math(EXPR _bytes "${_digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," _chars "${_hex}")
string(REGEX REPLACE "(('\\\\x[0-9a-f][0-9a-f]',){16})" "\\1\n  " _chars "${_chars}")
get_filename_component(_name "${INPUT}" NAME)
file(WRITE "${OUTPUT}.new"
  "// Generated at build time from ${_name}; edit that file instead.\n"
  "#include <cstddef>\n\n"
  "namespace ${NAMESPACE} {\n\n"
  "extern const char ${SYMBOL}[];\n"
  "extern const std::size_t ${SYMBOL}_size;\n"
  "const char ${SYMBOL}[] = {\n  ${_chars}'\\0'};\n"
  "const std::size_t ${SYMBOL}_size = ${_bytes};\n\n"
  "}  // namespace ${NAMESPACE}\n")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
