# quillmere_test_uses(<target> [PAGE] [PROGRAM])
# A test of the built page (PAGE: its folder as QUILLMERE_TEST_PLAYER_FOLDER) or
# of the built program (PROGRAM: its file as QUILLMERE_PROGRAM), each built
# before the test; either keeps its screenshots under QUILLMERE_SCREENSHOTS.
function(quillmere_test_uses target)
  cmake_parse_arguments(U "PAGE;PROGRAM" "" "" ${ARGN})
  target_compile_definitions(${target} PRIVATE QUILLMERE_SCREENSHOTS="${PROJECT_BINARY_DIR}/screenshots")
  if(U_PAGE)
    target_compile_definitions(${target} PRIVATE QUILLMERE_TEST_PLAYER_FOLDER="${PROJECT_BINARY_DIR}/Player")
    add_dependencies(${target} player_assets)
  endif()
  if(U_PROGRAM)
    target_compile_definitions(${target} PRIVATE QUILLMERE_PROGRAM="$<TARGET_FILE:quillmere>")
    add_dependencies(${target} quillmere)
  endif()
endfunction()

# quillmere_test(NAME <target> SOURCES <files...> LIBS <libs...> [LABELS <labels...>] [XVFB] [PAGE] [PROGRAM])
# Builds one GoogleTest binary and registers its cases with CTest. XVFB runs the
# binary inside xvfb-run and a private D-Bus session, for tests that open windows.
# PAGE and PROGRAM as quillmere_test_uses gives them.
function(quillmere_test)
  cmake_parse_arguments(T "XVFB;PAGE;PROGRAM" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  # Fixture scripts and other files of the tree, found the same way whatever
  # the build's folder (or a compiler cache) makes of __FILE__.
  target_compile_definitions(${T_NAME} PRIVATE QUILLMERE_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  if(T_PAGE OR T_PROGRAM)
    set(uses "")
    if(T_PAGE)
      list(APPEND uses PAGE)
    endif()
    if(T_PROGRAM)
      list(APPEND uses PROGRAM)
    endif()
    quillmere_test_uses(${T_NAME} ${uses})
  endif()
  if(T_XVFB)
    set(launcher ${PROJECT_SOURCE_DIR}/scripts/with-display)
    add_test(NAME ${T_NAME} COMMAND ${launcher} $<TARGET_FILE:${T_NAME}>)
    set_tests_properties(${T_NAME} PROPERTIES LABELS "ui;${T_LABELS}" RUN_SERIAL ON TIMEOUT 600)
  else()
    set(labels unit ${T_LABELS})
    set(environment "")
    if(QUILLMERE_SANITIZE)
      # asio frees coroutine frames through its own aligned allocator, which
      # AddressSanitizer reports as a new/delete mismatch on every awaitable.
      set(environment ASAN_OPTIONS=alloc_dealloc_mismatch=0)
    endif()
    gtest_discover_tests(${T_NAME} DISCOVERY_MODE PRE_TEST
                         PROPERTIES LABELS "${labels}" TIMEOUT 300 ENVIRONMENT "${environment}")
  endif()
endfunction()

# quillmere_fuzzer(NAME <target> SOURCES <files...> LIBS <libs...> [CORPUS <dir>] [RUNS <n>])
# With QUILLMERE_FUZZ (clang) this is a libFuzzer binary; otherwise it is built
# with a small driver that replays the corpus, so every regression input keeps
# running in the ordinary test suite too. RUNS is how many inputs scripts/fuzz
# executes in its fixed-seed run, sized so that every target finishes within
# a couple of minutes; the default suits a parser of under a millisecond an
# input, and slower targets give a smaller number.
set(QUILLMERE_FUZZ_DEFAULT_RUNS 200000)
function(quillmere_fuzzer)
  cmake_parse_arguments(F "" "NAME;CORPUS;RUNS" "SOURCES;LIBS" ${ARGN})
  if(NOT F_RUNS)
    set(F_RUNS ${QUILLMERE_FUZZ_DEFAULT_RUNS})
  endif()
  add_executable(${F_NAME} ${F_SOURCES})
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
  set_target_properties(${F_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/fuzz)
  add_dependencies(fuzzers ${F_NAME})
  if(QUILLMERE_FUZZ)
    target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  else()
    target_sources(${F_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/FuzzReplayMain.cpp)
    if(F_CORPUS)
      add_test(NAME ${F_NAME}_corpus COMMAND ${F_NAME} ${F_CORPUS})
      set_tests_properties(${F_NAME}_corpus PROPERTIES LABELS "fuzz-corpus" TIMEOUT 300)
    endif()
  endif()
  set_property(GLOBAL APPEND PROPERTY QUILLMERE_FUZZERS "${F_NAME}|${F_CORPUS}|${F_RUNS}")
endfunction()
