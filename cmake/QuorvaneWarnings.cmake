# Warnings are errors for our own code only; they are applied privately so
# that users of the targets keep their own flags.
function(quorvane_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror)
endfunction()

# Every application builds the package (windows/ and wrapper/) with MSVC at
# /W4 /WX, which is not available here. Its level-4 classes that GCC's
# -Wall -Wextra leave out, approximated with clang: narrowing conversions
# (C4244, C4267), shadowing (C4456-C4459), unreachable code (C4702), unused
# names (C4189, C4505) and fall-through. On the package's targets only:
# tests and tools are not built by any application.
option(QUORVANE_MSVC_WARNING_PROXY
  "Build the package's targets with clang's stand-ins for MSVC's /W4 (clang only)" OFF)
if(QUORVANE_MSVC_WARNING_PROXY AND NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "QUORVANE_MSVC_WARNING_PROXY needs clang (-Wshadow-all)")
endif()

function(quorvane_package_warnings target)
  quorvane_warnings(${target})
  if(QUORVANE_MSVC_WARNING_PROXY)
    target_compile_options(${target} PRIVATE -Wconversion -Wsign-conversion
      -Wshadow-all -Wunreachable-code -Wunused -Wimplicit-fallthrough)
  endif()
endfunction()
