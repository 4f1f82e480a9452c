# One strict warning set for every target the project compiles, on every compiler.
set(OSVER_GCC_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
    -Wold-style-cast -Wnon-virtual-dtor -Woverloaded-virtual -Wnull-dereference)

function(osver_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 /permissive-)
  else()
    target_compile_options(${target} PRIVATE ${OSVER_GCC_WARNINGS})
  endif()
endfunction()
