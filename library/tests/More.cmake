# The catalog reader takes whatever is in "Library.json"; its fuzzer replays
# the seed catalogs in every normal test run.
quillmere_fuzzer(NAME library_catalog_fuzzer SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/LibraryCatalogFuzzer.cpp
                 LIBS quillmere_library CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus-catalog)

# The writer that the durability test kills again and again: a process of its
# own, started by the test.
add_executable(durability_writer ${CMAKE_CURRENT_SOURCE_DIR}/tests/DurabilityWriter.cpp)
target_link_libraries(durability_writer PRIVATE quillmere_library)
add_dependencies(library_tests durability_writer)
target_compile_definitions(library_tests PRIVATE QUILLMERE_DURABILITY_WRITER="$<TARGET_FILE:durability_writer>")
