# The exploit mitigations a Windows security review looks for: ASLR with high-entropy
# addresses, DEP, stack protection, checked memory and string calls (and CFG on MSVC).
# Call on every target whose code goes into the program.

function(osver_harden target)
  get_target_property(type ${target} TYPE)
  set(links_itself OFF)
  if(type STREQUAL "EXECUTABLE" OR type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "MODULE_LIBRARY")
    set(links_itself ON)
  endif()

  if(MSVC)
    target_compile_options(${target} PRIVATE /GS /guard:cf)
    if(links_itself)
      target_link_options(${target} PRIVATE /guard:cf /DYNAMICBASE /HIGHENTROPYVA /NXCOMPAT)
    endif()
    return()
  endif()

  target_compile_options(${target} PRIVATE -fstack-protector-strong)
  # The checked calls need the optimiser's object sizes; glibc warns and mingw-w64 ignores
  # the request at -O0. -U first: some compilers predefine a level of their own.
  target_compile_options(${target} PRIVATE "$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")

  if(MINGW)
    # mingw-w64 keeps __stack_chk_* and the __*_chk calls in libssp; with -static it goes
    # into the executable, so no libssp-0.dll is needed beside it. A static library hands
    # it on to whatever links it, hardened or not.
    if(links_itself)
      target_link_options(${target} PRIVATE -fstack-protector-strong
                          -Wl,--dynamicbase,--high-entropy-va,--nxcompat)
    else()
      target_link_libraries(${target} INTERFACE ssp)
    endif()
  elseif(links_itself)
    target_link_options(${target} PRIVATE -fstack-protector-strong)
  endif()
endfunction()
