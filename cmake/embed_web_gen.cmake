# cmake -DDIST=<folder> -DOUT=<file.cpp> -P embed_web_gen.cmake
if(EXISTS ${DIST}/index.html)
  file(GLOB_RECURSE files RELATIVE ${DIST} ${DIST}/*)
else()
  message(WARNING "${DIST}/index.html not found: the page is not built (run scripts/build-web); embedding nothing")
  set(files "")
endif()
list(SORT files)

set(asm "")
set(table "")
set(stamp "")
set(i 0)
foreach(f IN LISTS files)
  set(full ${DIST}/${f})
  file(SIZE ${full} size)
  file(SHA256 ${full} hash)
  string(APPEND stamp "// ${hash} ${size} /${f}\n")
  string(APPEND asm "    \".balign 16\\n\"\n    \"ostrafel_web_${i}:\\n\"\n    \".incbin \\\"${full}\\\"\\n\"\n    \".byte 0\\n\"\n")
  string(APPEND table "    {\"/${f}\", ostrafel_web_${i}, ${size}},\n")
  math(EXPR i "${i} + 1")
endforeach()

set(decls "")
math(EXPR last "${i} - 1")
if(i GREATER 0)
  foreach(k RANGE 0 ${last})
    string(APPEND decls "extern \"C\" const unsigned char ostrafel_web_${k}[];\n")
  endforeach()
endif()

set(content "// Generated from the built page. Do not edit.\n${stamp}
#include \"src/platform/embedded/embedded_files.hpp\"

#include <algorithm>

")
if(i GREATER 0)
  string(APPEND content "asm(\"    .section .rodata\\n\"\n${asm}    \"    .previous\\n\");\n\n${decls}
namespace {
const ostrafel::platform::EmbeddedFile kFiles[] = {
${table}};
}  // namespace

namespace ostrafel::platform {
std::span<const EmbeddedFile> embedded_files() { return kFiles; }
}  // namespace ostrafel::platform
")
else()
  string(APPEND content "namespace ostrafel::platform {
std::span<const EmbeddedFile> embedded_files() { return {}; }
}  // namespace ostrafel::platform
")
endif()

if(EXISTS ${OUT})
  file(READ ${OUT} old)
else()
  set(old "")
endif()
if(NOT old STREQUAL content)
  file(WRITE ${OUT} "${content}")
endif()
