# quorlith_embed(TARGET SYMBOL FILE): compiles FILE's bytes into TARGET as
#   extern const unsigned char SYMBOL[]; extern const std::size_t SYMBOL_size;
# declared in the generated header "embedded/SYMBOL.h".
function(quorlith_embed target symbol file)
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/generated/embedded)
  file(MAKE_DIRECTORY ${out_dir})
  set(asm ${out_dir}/${symbol}.S)
  set(hdr ${out_dir}/${symbol}.h)
  file(WRITE ${hdr}.in
"#pragma once\n#include <cstddef>\nextern \"C\" const unsigned char ${symbol}[];\nextern \"C\" const std::size_t ${symbol}_size;\n")
  configure_file(${hdr}.in ${hdr} COPYONLY)
  file(WRITE ${asm}.in
"    .section .rodata\n    .global ${symbol}\n    .global ${symbol}_size\n    .balign 16\n${symbol}:\n    .incbin \"${file}\"\n.L${symbol}_end:\n    .byte 0\n    .balign 8\n${symbol}_size:\n    .quad .L${symbol}_end - ${symbol}\n    .section .note.GNU-stack,\"\",@progbits\n")
  configure_file(${asm}.in ${asm} COPYONLY)
  set_source_files_properties(${asm} PROPERTIES OBJECT_DEPENDS ${file} LANGUAGE ASM)
  target_sources(${target} PRIVATE ${asm})
endfunction()
