# Builds the asset table that the desktop application carries in its own image.
#
# Committed files (brand images, catalogues, release notes, the sample message, our own icons and the
# provider marks) are taken as they are. The fonts and the line icons come from the npm packages in
# assets/third-party (installed by ./dev); the icons are rewritten to our stroke width, and the italic faces
# and the full family file are made from the variable font with fontTools. Generated files live in the build
# folder only.
#
# Every file's bytes go into the program unchanged through `.incbin`; the generated table lists the paths in
# byte order so that lookups can search it. Fuzz builds embed the committed files only.
#
# corvenzo_embed_assets(<target>) adds the table to the target.

set(CORVENZO_ASSETS_DIR ${CMAKE_CURRENT_LIST_DIR})

function(corvenzo_embed_assets target)
  set(src ${CORVENZO_ASSETS_DIR})
  set(gen ${CMAKE_BINARY_DIR}/assets)
  set(npm ${src}/third-party/node_modules)

  file(GLOB_RECURSE committed RELATIVE ${src} CONFIGURE_DEPENDS
    ${src}/brand/* ${src}/locales/* ${src}/samples/* ${src}/sf/*)
  list(APPEND committed changelog.json)
  set(files "")
  foreach(rel IN LISTS committed)
    list(APPEND files "${rel}|${src}/${rel}")
  endforeach()

  if(NOT CORVENZO_FUZZ)
    # Installs the packages when the build runs without ./dev; ./dev does the same before building.
    find_program(NPM npm REQUIRED)
    set(npm_stamp ${npm}/.package-lock.json)
    add_custom_command(OUTPUT ${npm_stamp}
      COMMAND ${NPM} ci --no-audit --no-fund --loglevel=error
      WORKING_DIRECTORY ${src}/third-party
      DEPENDS ${src}/third-party/package-lock.json
      COMMENT "Installing the npm packages of the embedded fonts and icons")

    # Line icons: one line "name<TAB>lucide-name" each.
    file(STRINGS ${src}/icons.tsv icon_lines REGEX "^[^#]")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${src}/icons.tsv)
    set(icon_outputs "")
    foreach(line IN LISTS icon_lines)
      string(REPLACE "\t" ";" parts "${line}")
      list(GET parts 0 name)
      if("sf/${name}.svg" IN_LIST committed)
        message(FATAL_ERROR "assets/icons.tsv maps ${name}, which assets/sf/ also holds")
      endif()
      list(APPEND icon_outputs ${gen}/sf/${name}.svg)
      list(APPEND files "sf/${name}.svg|${gen}/sf/${name}.svg")
    endforeach()
    add_custom_command(OUTPUT ${icon_outputs}
      COMMAND ${CMAKE_COMMAND} -DMAP=${src}/icons.tsv -DICONS=${npm}/lucide-static/icons -DOUT=${gen}/sf
              -P ${src}/icons.cmake
      DEPENDS ${src}/icons.tsv ${src}/icons.cmake ${npm_stamp}
      COMMENT "Line icons from lucide-static")

    set(static ${npm}/@expo-google-fonts/google-sans-flex)
    set(font_outputs "")
    foreach(pair "Regular|400Regular" "Medium|500Medium" "SemiBold|600SemiBold" "Bold|700Bold")
      string(REPLACE "|" ";" pair "${pair}")
      list(GET pair 0 face)
      list(GET pair 1 dir)
      set(out ${gen}/fonts/GoogleSansFlex-${face}.ttf)
      add_custom_command(OUTPUT ${out}
        COMMAND ${CMAKE_COMMAND} -E copy ${static}/${dir}/GoogleSansFlex_${dir}.ttf ${out}
        DEPENDS ${npm_stamp})
      list(APPEND font_outputs ${out})
    endforeach()
    add_custom_command(OUTPUT ${gen}/fonts/GoogleSansFlex-OFL.txt
      COMMAND ${CMAKE_COMMAND} -E copy ${static}/LICENSE_FONT ${gen}/fonts/GoogleSansFlex-OFL.txt
      DEPENDS ${npm_stamp})

    # Debian's fontTools lives with the system interpreter, whatever python3 comes first on PATH.
    find_program(SYSTEM_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
    if(NOT SYSTEM_PYTHON3)
      find_program(SYSTEM_PYTHON3 python3 REQUIRED)
    endif()
    set(variable ${npm}/@fontsource-variable/google-sans-flex/files/google-sans-flex-latin-full-normal.woff2)
    set(derived ${gen}/fonts/GoogleSansFlex.ttf ${gen}/fonts/GoogleSansFlex-Italic.ttf
                ${gen}/fonts/GoogleSansFlex-BoldItalic.ttf)
    find_program(WOFF2_DECOMPRESS woff2_decompress REQUIRED)
    set(work ${gen}/fonts-work)
    add_custom_command(OUTPUT ${derived}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${work}
      COMMAND ${CMAKE_COMMAND} -E copy ${variable} ${work}/variable.woff2
      COMMAND ${WOFF2_DECOMPRESS} ${work}/variable.woff2
      COMMAND ${SYSTEM_PYTHON3} ${src}/derive_fonts.py ${work}/variable.ttf ${gen}/fonts
      DEPENDS ${src}/derive_fonts.py ${npm_stamp}
      COMMENT "Full family file and italic faces from the variable font")
    list(APPEND font_outputs ${gen}/fonts/GoogleSansFlex-OFL.txt ${derived})
    foreach(out IN LISTS font_outputs)
      get_filename_component(name ${out} NAME)
      list(APPEND files "fonts/${name}|${out}")
    endforeach()

    # The icon package's licence travels with the program.
    install(FILES ${npm}/lucide-static/LICENSE DESTINATION bin RENAME LICENSE-lucide-static.txt)
  endif()

  # Byte order of the paths: CMake's string sort compares bytes.
  list(SORT files COMPARE STRING)
  set(asm "")
  set(decls "")
  set(rows "")
  set(deps "")
  set(index 0)
  set(min_len 1000)
  set(max_len 0)
  set(previous "")
  foreach(entry IN LISTS files)
    string(REPLACE "|" ";" entry "${entry}")
    list(GET entry 0 rel)
    list(GET entry 1 path)
    if(rel STREQUAL previous)
      message(FATAL_ERROR "asset ${rel} is listed twice")
    endif()
    set(previous "${rel}")
    string(LENGTH "${rel}" len)
    if(len LESS min_len)
      set(min_len ${len})
    endif()
    if(len GREATER max_len)
      set(max_len ${len})
    endif()
    set(sym corvenzo_asset_${index})
    string(APPEND asm "    \".balign 16\\n${sym}_begin:\\n.incbin \\\"${path}\\\"\\n${sym}_end:\\n.byte 0\\n\"\n")
    string(APPEND decls "extern \"C\" const char ${sym}_begin[];\nextern \"C\" const char ${sym}_end[];\n")
    string(APPEND rows "    {\"${rel}\", ${len}, ${sym}_begin, ${sym}_end},\n")
    list(APPEND deps ${path})
    math(EXPR index "${index} + 1")
  endforeach()
  if(NOT CORVENZO_FUZZ AND NOT index EQUAL 167)
    message(WARNING "the asset table has ${index} entries, not 167")
  endif()

  set(out ${CMAKE_CURRENT_BINARY_DIR}/embedded_table.cpp)
  file(CONFIGURE OUTPUT ${out} @ONLY CONTENT [=[
// Generated by assets/embed.cmake: every asset's bytes and the table of their paths in byte order.
#include "embedded/embedded_table.hpp"

__asm__(
    ".pushsection .rodata.corvenzo_assets,\"a\",@progbits\n"
@asm@    ".popsection\n");

@decls@
namespace corvenzo::embedded::detail {

constinit const TableEntry kTable[] = {
@rows@};
constinit const size_t kTableSize = @index@;
constinit const size_t kShortestPath = @min_len@;
constinit const size_t kLongestPath = @max_len@;

}  // namespace corvenzo::embedded::detail
]=])
  set_source_files_properties(${out} PROPERTIES OBJECT_DEPENDS "${deps}")
  target_sources(${target} PRIVATE ${out})
endfunction()
