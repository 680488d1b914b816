# libcrypto for the plugin, found by the package itself: an application's
# configure reaches nothing else that would look for it. Sets the imported
# target OpenSSL::Crypto, and quorvane_libcrypto_dll: the DLL to ship beside
# the plugin, empty when libcrypto is inside the plugin or a system library.
#
# On Windows libcrypto is static by default, linked into quorvane_plugin.dll,
# so an application ships no DLL of OpenSSL's; an application that sets
# OPENSSL_USE_STATIC_LIBS to OFF ships libcrypto's DLL instead. What was
# found decides, not what was asked: MSVC's static library and its import
# library both end in .lib (libcrypto.lib is either, by how OpenSSL was
# built), so the library's own contents say which it is. Elsewhere libcrypto
# is the system's shared library, which is not shipped.

# Unset: static preferred, a DLL accepted; set: what the user asked for.
set(quorvane_static_asked "")
if(DEFINED OPENSSL_USE_STATIC_LIBS)
  set(quorvane_static_asked "${OPENSSL_USE_STATIC_LIBS}")
elseif(WIN32)
  set(OPENSSL_USE_STATIC_LIBS TRUE)
endif()

# QUIET: without one, the message below is the only one.
find_package(OpenSSL 1.1 QUIET COMPONENTS Crypto)
if(NOT OPENSSL_FOUND)
  if(OPENSSL_VERSION)
    set(quorvane_found "found only OpenSSL ${OPENSSL_VERSION}")
  else()
    set(quorvane_found "found none")
  endif()
  if(OPENSSL_ROOT_DIR)
    string(APPEND quorvane_found " (OPENSSL_ROOT_DIR is ${OPENSSL_ROOT_DIR})")
  endif()
  message(FATAL_ERROR "quorvane needs OpenSSL's libcrypto 1.1 or later and "
    "${quorvane_found}. Point at one with -DOPENSSL_ROOT_DIR=<prefix> or the "
    "environment variable OPENSSL_ROOT_DIR: the folder that holds "
    "include/openssl/ and lib/ with, for Windows, a static libcrypto (linked "
    "into quorvane_plugin.dll; with -DOPENSSL_USE_STATIC_LIBS=OFF a libcrypto "
    "DLL, which the application then ships). For Visual Studio: vcpkg's "
    "<vcpkg>/installed/x64-windows-static-md (lib/libcrypto.lib, static for "
    "/MD), an OpenSSL's static libraries for /MD "
    "(lib/libcrypto_static.lib, lib/VC/static/libcrypto_static64MD.lib, or "
    "lib/libcrypto.lib of a no-shared build), or, with -DOPENSSL_USE_STATIC_LIBS=OFF, an import library "
    "lib/libcrypto.lib with bin/libcrypto-3-x64.dll. For MinGW: "
    "lib/libcrypto.a, or lib/libcrypto.dll.a with bin/libcrypto-3-x64.dll. "
    "On Debian or Ubuntu: apt-get install libssl-dev.")
endif()

set(quorvane_libcrypto_dll "")
if(NOT WIN32)
  return()
endif()

# quorvane_import_library_dlls(LIBRARY OUT): the DLL names that LIBRARY
# imports from, or "" for a static library. An import library's symbol
# table, at its head, holds MSVC's __IMPORT_DESCRIPTOR_<dll> or GNU's
# _head_<dll> and <dll>_iname, and its members name the DLL; a static
# libcrypto holds objects and none of these. Only the head is read: a
# static libcrypto is tens of MiB.
function(quorvane_import_library_dlls library out)
  file(STRINGS "${library}" names LIMIT_INPUT 4194304
    REGEX "__IMPORT_DESCRIPTOR_|^_head_|_iname$|\\.dll$")
  set(dlls "")
  if(names MATCHES "__IMPORT_DESCRIPTOR_|(^|;)_head_|_iname(;|$)")
    if(names MATCHES "(^|;)(lib(crypto|eay32)[-_0-9A-Za-z]*\\.dll)(;|$)")
      set(dlls "${CMAKE_MATCH_2}")
    else()  # the name lies further in: the usual ones
      set(dlls libcrypto-3-x64.dll libcrypto-3.dll libcrypto-1_1-x64.dll)
    endif()
  endif()
  set(${out} "${dlls}" PARENT_SCOPE)
endfunction()

# The library variable may list a release and a debug library between
# the keywords optimized and debug: each file is looked at.
set(quorvane_libcrypto_dlls "")
set(quorvane_libcrypto_dirs "")
foreach(library IN LISTS OPENSSL_CRYPTO_LIBRARY)
  if(EXISTS "${library}")
    quorvane_import_library_dlls("${library}" dlls)
    if(dlls)
      list(APPEND quorvane_libcrypto_dlls ${dlls})
      get_filename_component(directory "${library}" DIRECTORY)
      list(APPEND quorvane_libcrypto_dirs "${directory}/../bin" "${directory}"
        "${directory}/../../bin")
    endif()
  endif()
endforeach()

if(NOT quorvane_libcrypto_dlls)
  # Static, whatever was asked: it calls into the system's sockets
  # (ws2_32), certificate store (crypt32), CryptoAPI, registry and event log
  # (advapi32) and window station (user32); builds that draw random bytes
  # with BCryptGenRandom need bcrypt. MinGW and MSVC link advapi32 and
  # user32 by default, not every toolchain does.
  set_property(TARGET OpenSSL::Crypto APPEND PROPERTY INTERFACE_LINK_LIBRARIES
    ws2_32 crypt32 advapi32 user32 bcrypt)
  if(NOT quorvane_static_asked STREQUAL "" AND NOT quorvane_static_asked)
    message(STATUS "quorvane: OPENSSL_USE_STATIC_LIBS is off, but "
      "${OPENSSL_CRYPTO_LIBRARY} is a static libcrypto: linked into "
      "quorvane_plugin.dll, no DLL to ship")
  endif()
  return()
endif()

if(NOT quorvane_static_asked STREQUAL "" AND quorvane_static_asked)
  message(FATAL_ERROR "quorvane: OPENSSL_USE_STATIC_LIBS is on, but "
    "${OPENSSL_CRYPTO_LIBRARY} is an import library (of "
    "${quorvane_libcrypto_dlls}), not a static libcrypto. Point "
    "OPENSSL_ROOT_DIR at a static libcrypto (vcpkg's x64-windows-static-md, "
    "or an OpenSSL built with no-shared), or set OPENSSL_USE_STATIC_LIBS to "
    "OFF to ship the DLL.")
endif()
if(quorvane_static_asked STREQUAL "")
  message(STATUS "quorvane: ${OPENSSL_CRYPTO_LIBRARY} is an import "
    "library, not a static libcrypto: the application ships its DLL")
endif()
list(REMOVE_DUPLICATES quorvane_libcrypto_dlls)
find_file(QUORVANE_LIBCRYPTO_DLL
  NAMES ${quorvane_libcrypto_dlls}
  HINTS ${quorvane_libcrypto_dirs}
  NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT QUORVANE_LIBCRYPTO_DLL)
  message(FATAL_ERROR "quorvane: libcrypto is ${OPENSSL_CRYPTO_LIBRARY}, "
    "the import library of ${quorvane_libcrypto_dlls}, and no such DLL is "
    "beside it, in ../bin or in ../../bin. Set QUORVANE_LIBCRYPTO_DLL to the "
    "DLL, or point OPENSSL_ROOT_DIR at a static libcrypto.")
endif()
set(quorvane_libcrypto_dll "${QUORVANE_LIBCRYPTO_DLL}")
