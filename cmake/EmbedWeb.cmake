# ostrafel_embed_web(target dist_dir)
# Builds a static library holding every file of dist_dir, looked up by path.
# The files are pulled in with the assembler's .incbin, so a large bundle costs
# no compile time; the generated source changes (and recompiles) exactly when
# a file's content, name or the set of files changes.
function(ostrafel_embed_web target dist_dir)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_files.cpp)
  add_custom_target(${target}_gen
    COMMAND ${CMAKE_COMMAND} -DDIST=${dist_dir} -DOUT=${out}
            -P ${PROJECT_SOURCE_DIR}/cmake/embed_web_gen.cmake
    BYPRODUCTS ${out}
    COMMENT "Embedding the page from ${dist_dir}"
    VERBATIM)
  if(NOT EXISTS ${out})
    execute_process(COMMAND ${CMAKE_COMMAND} -DDIST=${dist_dir} -DOUT=${out}
                    -P ${PROJECT_SOURCE_DIR}/cmake/embed_web_gen.cmake)
  endif()
  add_library(${target} STATIC ${out} ${PROJECT_SOURCE_DIR}/src/platform/embedded/lookup.cpp)
  add_dependencies(${target} ${target}_gen)
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
endfunction()
