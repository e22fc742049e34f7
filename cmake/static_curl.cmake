# libcurl, linked statically: scripts/bootstrap builds it from Debian's source
# package with HTTP and HTTPS only. Debian's shared libcurl would load LDAP,
# RTMP, SSH, Kerberos and GnuTLS into every run, several megabytes of memory
# for nothing the program uses. OpenSSL and nghttp2 stay the system's shared
# libraries, so that their security updates reach the program.

include_guard(GLOBAL)

set(TAVIK_STATIC_CURL_DIR /usr/local/lib/tavik-assistant-static/curl CACHE PATH
    "libcurl built by scripts/bootstrap")
if(NOT EXISTS ${TAVIK_STATIC_CURL_DIR}/lib/libcurl.a)
  message(FATAL_ERROR "The program needs ${TAVIK_STATIC_CURL_DIR}/lib/libcurl.a (scripts/bootstrap builds it)")
endif()

find_package(OpenSSL 3 REQUIRED)
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(NGHTTP2 REQUIRED IMPORTED_TARGET GLOBAL libnghttp2)

add_library(CURL::libcurl STATIC IMPORTED GLOBAL)
set_target_properties(CURL::libcurl PROPERTIES
  IMPORTED_LOCATION ${TAVIK_STATIC_CURL_DIR}/lib/libcurl.a
  INTERFACE_INCLUDE_DIRECTORIES ${TAVIK_STATIC_CURL_DIR}/include
  INTERFACE_LINK_LIBRARIES "OpenSSL::SSL;OpenSSL::Crypto;PkgConfig::NGHTTP2;Threads::Threads")

# find_package(CURL) where the HTTP client is built takes this library and
# keeps the target above: a system libcurl's CMake files are never read.
set(CURL_NO_CURL_CMAKE ON)
set(CURL_INCLUDE_DIR ${TAVIK_STATIC_CURL_DIR}/include CACHE PATH "libcurl's headers" FORCE)
set(CURL_LIBRARY ${TAVIK_STATIC_CURL_DIR}/lib/libcurl.a CACHE FILEPATH "libcurl" FORCE)
