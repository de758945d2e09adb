# Test helpers that several programs use (the test programs, the fuzz targets, the yardsticks): each
# is compiled once per tree and linked where it is needed.
find_package(ZLIB REQUIRED)

# Forges ZIP archives byte by byte, faults included.
add_library(wrenholm_zip_forge STATIC ${CMAKE_CURRENT_SOURCE_DIR}/tests/delivery/zip_forge.cpp)
target_include_directories(wrenholm_zip_forge PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/tests)
target_link_libraries(wrenholm_zip_forge PRIVATE ZLIB::ZLIB)

# A loopback TLS server with certificates of a test CA, scripted per request. The suites that use it
# are Linux's own (the Windows tree has no OpenSSL).
if(NOT WIN32)
  add_library(wrenholm_tls_test_server STATIC ${CMAKE_CURRENT_SOURCE_DIR}/tests/net/tls_test_server.cpp)
  target_include_directories(wrenholm_tls_test_server PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  target_link_libraries(wrenholm_tls_test_server PUBLIC OpenSSL::SSL OpenSSL::Crypto Threads::Threads)
endif()
