# Writes the assembled loader images into a C++ source as byte arrays.
list(GET IMAGES 0 low)
list(GET IMAGES 1 high)
function(bytes_of file out)
  file(READ ${file} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," hex "${hex}")
  set(${out} "${hex}" PARENT_SCOPE)
endfunction()
bytes_of(${low} low_bytes)
bytes_of(${high} high_bytes)
file(WRITE ${OUTPUT} "// Made by the build from loader.asm; do not edit.
#include \"loader_image.h\"
namespace tape::turbo {
const std::vector<std::uint8_t> loader_at_8000 = {${low_bytes}};
const std::vector<std::uint8_t> loader_at_8100 = {${high_bytes}};
}  // namespace tape::turbo
")
