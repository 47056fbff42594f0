# The catalog reader takes whatever is in "Library.json"; its fuzzer replays
# the seed catalogs in every normal test run.
quillmere_fuzzer(NAME library_catalog_fuzzer SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/LibraryCatalogFuzzer.cpp
                 LIBS quillmere_library CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus-catalog)
