# cmake -DINPUT=<file> -DOUTPUT=<file> -P EmbedImage.cmake
# Writes the bytes of INPUT as a comma-separated list of hexadecimal C++ literals,
# 16 a line, for inclusion inside an array initializer. The output is rewritten
# only when it changes, so the programs that carry it relink only then.
if(NOT INPUT OR NOT OUTPUT)
  message(FATAL_ERROR "EmbedImage.cmake needs -DINPUT=<file> -DOUTPUT=<file>")
endif()
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" digits)
if(digits EQUAL 0)
  message(FATAL_ERROR "EmbedImage.cmake: ${INPUT} is empty")
endif()
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REPEAT "0x..," 16 line)
string(REGEX REPLACE "(${line})" "\\1\n" bytes "${bytes}")
math(EXPR size "${digits} / 2")
set(text "// Generated from ${INPUT} (${size} bytes); do not edit.\n${bytes}\n")
file(WRITE "${OUTPUT}.new" "${text}")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
