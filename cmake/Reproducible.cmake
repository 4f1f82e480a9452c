# The same sources and tool chain give the same program from any folder at any time, so a
# copy can be checked against a build of its commit. The linker would stamp the link time
# into the COFF header (and so into the PE checksum); the compiler would write the folder
# into __FILE__ and debug information.
if(MSVC)
  # A hash of the inputs instead of the time in every stamp field.
  add_compile_options($<$<COMPILE_LANGUAGE:C,CXX>:/Brepro>)
  add_link_options(/Brepro)
elseif(MINGW)
  # Time stamp 0: no date, and none to agree upon.
  add_link_options(-Wl,--no-insert-timestamp)
  add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=>"
                      "$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${PROJECT_BINARY_DIR}/=>")
endif()
