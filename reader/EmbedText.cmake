# Turns a text file into a C++ source that defines one character array holding it.
#   cmake -DINPUT=file -DOUTPUT=file.cpp -DNAME=symbol -P EmbedText.cmake
file(READ "${INPUT}" content)
file(WRITE "${OUTPUT}.new"
     "// Made from ${INPUT} at build time.\nnamespace bf::reader {\nextern const char ${NAME}[];\n"
     "const char ${NAME}[] = R\"bf_embed(${content})bf_embed\";\n}  // namespace bf::reader\n")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
