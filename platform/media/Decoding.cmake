# Audio decoding on FFmpeg: untrusted files are read through our own I/O with a
# whitelist of audio demuxers (SafeInput), decoded to float frames (AudioFile).
pkg_check_modules(FFMPEG_DECODING REQUIRED IMPORTED_TARGET libavformat libavcodec libswresample libavutil)
add_library(quillmere_media_decoding STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ByteSource.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RiffChunks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SafeInput.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AudioFile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AacExport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Mp4EditList.cpp
)
target_include_directories(quillmere_media_decoding PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(quillmere_media_decoding PRIVATE PkgConfig::FFMPEG_DECODING)

# Fixtures are generated from Debian's encoders at build time, never committed.
set(decoding_fixtures ${CMAKE_CURRENT_BINARY_DIR}/decoding-fixtures)
set(decoding_fixture_script ${CMAKE_CURRENT_LIST_DIR}/tests/decoding/make-fixtures.sh)
add_custom_command(
  OUTPUT ${decoding_fixtures}/stamp
  COMMAND sh ${decoding_fixture_script} ${decoding_fixtures}
  COMMAND ${CMAKE_COMMAND} -E touch ${decoding_fixtures}/stamp
  DEPENDS ${decoding_fixture_script}
  COMMENT "Encoding the decoding test fixtures")
add_custom_target(media_decoding_fixtures DEPENDS ${decoding_fixtures}/stamp)

quillmere_test(NAME media_decoding_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/decoding/AudioFileTests.cpp
  LIBS quillmere_media_decoding)
add_dependencies(media_decoding_tests media_decoding_fixtures)
target_compile_definitions(media_decoding_tests PRIVATE QUILLMERE_DECODING_FIXTURES="${decoding_fixtures}")

# The stereo AAC export makes its own small sources with ffmpeg.
quillmere_test(NAME media_export_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/decoding/AacExportTests.cpp
  LIBS quillmere_media_decoding)

quillmere_fuzzer(NAME audio_file_fuzzer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/decoding/AudioFileFuzzer.cpp
  LIBS quillmere_media_decoding
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/decoding/corpus
  # Decoding takes about a millisecond an input under AddressSanitizer.
  RUNS 80000)
