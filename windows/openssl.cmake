# libcrypto for the plugin, found by the package itself: an application's
# configure reaches nothing else that would look for it. Sets the imported
# target OpenSSL::Crypto, and quorvane_libcrypto_dll: the DLL to ship beside
# the plugin, empty when libcrypto is inside the plugin or a system library.
#
# On Windows libcrypto is static by default, linked into quorvane_plugin.dll,
# so an application ships no DLL of OpenSSL's; an application that sets
# OPENSSL_USE_STATIC_LIBS to OFF ships libcrypto's DLL instead. Elsewhere
# libcrypto is the system's shared library, which is not shipped.

if(WIN32 AND NOT DEFINED OPENSSL_USE_STATIC_LIBS)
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
    "DLL, which the application then ships). On Debian or Ubuntu: apt-get "
    "install libssl-dev.")
endif()

set(quorvane_libcrypto_dll "")
if(WIN32 AND NOT OPENSSL_USE_STATIC_LIBS)
  # The import library's DLL, in the prefix's bin/ as OpenSSL installs it.
  # (The library variable may list a release and a debug library.)
  set(quorvane_libcrypto_dirs "")
  foreach(library IN LISTS OPENSSL_CRYPTO_LIBRARY)
    if(EXISTS "${library}")
      get_filename_component(directory "${library}" DIRECTORY)
      list(APPEND quorvane_libcrypto_dirs "${directory}/../bin" "${directory}")
    endif()
  endforeach()
  find_file(QUORVANE_LIBCRYPTO_DLL
    NAMES libcrypto-3-x64.dll libcrypto-1_1-x64.dll
    HINTS ${quorvane_libcrypto_dirs}
    NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  # A static libcrypto.a found all the same needs no DLL.
  set(quorvane_static_archive FALSE)
  if(OPENSSL_CRYPTO_LIBRARY MATCHES "\\.a$"
      AND NOT OPENSSL_CRYPTO_LIBRARY MATCHES "\\.dll\\.a$")
    set(quorvane_static_archive TRUE)
  endif()
  if(QUORVANE_LIBCRYPTO_DLL)
    set(quorvane_libcrypto_dll "${QUORVANE_LIBCRYPTO_DLL}")
  elseif(NOT quorvane_static_archive)
    message(FATAL_ERROR "quorvane: libcrypto is ${OPENSSL_CRYPTO_LIBRARY}, "
      "and no libcrypto-3-x64.dll or libcrypto-1_1-x64.dll is beside it or "
      "in ../bin. Set QUORVANE_LIBCRYPTO_DLL to its DLL, or leave "
      "OPENSSL_USE_STATIC_LIBS on with a static libcrypto.")
  endif()
endif()
