# cmake -DOUT=<file.cpp> -DICON_DIR=<hicolor folder> -DNAME=<icon name> -DSIZES=<16;32;...> -P embed_icons_gen.cmake
# Writes the window icon's PNG files as byte arrays, one per size.
set(arrays "")
set(table "")
foreach(size IN LISTS SIZES)
  set(png ${ICON_DIR}/${size}x${size}/apps/${NAME}.png)
  if(NOT EXISTS ${png})
    message(FATAL_ERROR "window icon ${png} is missing")
  endif()
  file(READ ${png} hex HEX)
  string(LENGTH "${hex}" chars)
  math(EXPR bytes "${chars} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," hex "${hex}")
  string(REGEX REPLACE "((0x..,){24})" "\\1\n    " hex "${hex}")
  string(APPEND arrays "const unsigned char kIcon${size}[] = {\n    ${hex}\n};\n")
  string(APPEND table "    {${size}, std::span<const unsigned char>(kIcon${size}, ${bytes})},\n")
endforeach()
set(content "// Generated from the icon files. Do not edit.
#include \"src/platform/shell/window_icon.hpp\"

namespace ostrafel::platform {
namespace {
${arrays}
const IconFile kIcons[] = {
${table}};
}  // namespace

std::span<const IconFile> window_icon_files() { return kIcons; }
}  // namespace ostrafel::platform
")
if(EXISTS ${OUT})
  file(READ ${OUT} old)
else()
  set(old "")
endif()
if(NOT old STREQUAL content)
  file(WRITE ${OUT} "${content}")
endif()
