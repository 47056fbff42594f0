# Asset metadata (tags, pictures, duration) on TagLib with FFmpeg's demuxers as
# fallback, and artwork thumbnails on libvips.
pkg_check_modules(QM_META_TAGLIB REQUIRED IMPORTED_TARGET taglib)
pkg_check_modules(QM_META_AV REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil libswscale)
pkg_check_modules(QM_META_VIPS REQUIRED IMPORTED_TARGET vips)
add_library(quillmere_media_metadata STATIC
  ${CMAKE_CURRENT_LIST_DIR}/AssetMetadata.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TagLibMetadata.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FfmpegMetadata.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ArtworkThumbnail.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MediaLibraryLogs.cpp
)
target_include_directories(quillmere_media_metadata PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(quillmere_media_metadata
  PUBLIC quillmere_runtime
  PRIVATE quillmere_media_decoding PkgConfig::QM_META_TAGLIB PkgConfig::QM_META_AV PkgConfig::QM_META_VIPS)

file(GLOB media_metadata_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/tests/metadata/*Tests.cpp)
if(media_metadata_tests)
  # The fixtures come from the library's tag fixture script (library/tests).
  quillmere_test(NAME media_metadata_tests SOURCES ${media_metadata_tests}
                 LIBS quillmere_media_metadata PkgConfig::QM_META_VIPS)
endif()

quillmere_fuzzer(NAME asset_metadata_fuzzer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/metadata/AssetMetadataFuzzer.cpp
  LIBS quillmere_media_metadata PkgConfig::QM_META_AV
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/metadata/corpus
  RUNS 200000)
