# The HTTP client on libcurl. Its tests run a loopback TLS server on OpenSSL, so the test program
# links libssl as well.
find_package(CURL REQUIRED)
wrenholm_layer(wrenholm_platform_net DIRS platform/net PUBLIC wrenholm_framework PRIVATE CURL::libcurl)
list(APPEND WRENHOLM_TEST_LIBS wrenholm_platform_net OpenSSL::SSL)
