# Sample streams decode through the platform's audio layer; the Cast shares
# read player URLs with libcurl's URL parser.
pkg_check_modules(SERVER_CURL REQUIRED IMPORTED_TARGET libcurl)
target_link_libraries(quillmere_server PUBLIC quillmere_media_decoding PRIVATE PkgConfig::SERVER_CURL)
