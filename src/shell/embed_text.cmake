# Writes a header holding one text file as a raw string literal:
#   cmake -DINPUT=file -DOUTPUT=header -DNAME=symbol -P embed_text.cmake
file(READ "${INPUT}" text)
file(WRITE "${OUTPUT}" "// Generated from ${INPUT}; do not edit.\n#pragma once\n\nnamespace murro::shell {\ninline constexpr const char* ${NAME} = R\"embedded_text(${text})embedded_text\";\n}\n")
