# The oldest Windows the program starts on: Windows XP x64 and Server 2003 x64 (NT 5.2).
# Compiled against it, the SDK headers declare no call of a later Windows to the program's
# own code; the executable check holds the linked runtime to the same version.
set(OSVER_OLDEST_WINDOWS 0x0502)

# Call on every target whose code goes into the program. Tests keep the headers' default.
function(osver_oldest_windows target)
  target_compile_definitions(${target} PRIVATE _WIN32_WINNT=${OSVER_OLDEST_WINDOWS} WINVER=${OSVER_OLDEST_WINDOWS})
endfunction()
