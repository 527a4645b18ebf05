# Writes the assembled loader images into a C++ source as byte arrays: the
# state loader at 8000h and 8100h.
function(bytes_of file out)
  file(READ ${file} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," hex "${hex}")
  set(${out} "${hex}" PARENT_SCOPE)
endfunction()
set(names state_loader_at_8000 state_loader_at_8100)
set(arrays "")
foreach(i 0 1)
  list(GET IMAGES ${i} image)
  list(GET names ${i} name)
  bytes_of(${image} bytes)
  string(APPEND arrays "const std::vector<std::uint8_t> ${name} = {${bytes}};\n")
endforeach()
file(WRITE ${OUTPUT} "// Made by the build from loader.asm; do not edit.
#include \"loader_image.h\"
namespace tape::turbo {
${arrays}}  // namespace tape::turbo
")
