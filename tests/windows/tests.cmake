# The tests of the Windows build (included by tests/CMakeLists.txt), run
# under Wine by ctest through the build's emulator (scripts/windows/wine-run.sh).
# Each executable is one test: a start of Wine for every test case would cost
# more than the cases. tests/windows/run.sh runs these and the scripts beside
# this file (the tool against the Linux build, an editor session, a full disk).
# The test support of tests/CMakeLists.txt, and libpng for its fixtures.
target_link_libraries(vexo_test_support PUBLIC PNG::PNG)

# The unit and flow tests, but for those of what only POSIX systems have (the
# unnamed files, links, FIFOs and signals of AtomicFile and FileServices,
# child processes started with posix_spawn, FIFOs and links as histories, a
# lock held with flock, the start's state file as a FIFO);
# windows/*_test.cpp tests the Windows side of the file layer instead.
file(GLOB VEXO_TEST_SOURCES CONFIGURE_DEPENDS unit/*.cpp windows/*_test.cpp)
foreach(posix_only atomic_file archive_history file_services history_hostile start_fifo lock_waiting vexo_tool_batch
                   vexo_tool_binary vexo_tool)
  list(REMOVE_ITEM VEXO_TEST_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/unit/${posix_only}_test.cpp)
endforeach()
add_executable(vexo_tests ${VEXO_TEST_SOURCES} ${CMAKE_SOURCE_DIR}/platforms/windows/runtime.cpp)
target_link_libraries(vexo_tests PRIVATE vexo_test_support GTest::gtest GTest::gtest_main
                      nlohmann_json::nlohmann_json)
target_compile_definitions(vexo_tests PRIVATE VEXO_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/data")
# Left out under Wine, each for a reason of its own: a test that finds the
# tool through /proc/self/exe, and one that expects KAODATA.DAT and
# kaodata.dat to be two names (Windows' names have no case).
set(VEXO_WINDOWS_LEFT_OUT PictureImport.StandardInputTakesEveryFormatAndFitDefaultsToFloydSteinberg
    FolderOfPath.TakesAFolderOrTheArchiveInItAndRefusesAnythingElse)
list(JOIN VEXO_WINDOWS_LEFT_OUT ":" left_out)
add_test(NAME windows.unit COMMAND vexo_tests --gtest_brief=1 --gtest_filter=-${left_out})
set_tests_properties(windows.unit PROPERTIES TIMEOUT 600 LABELS windows)

# The committed fuzz corpora replayed: hostile input against the Windows build.
add_library(vexo_fuzz_support STATIC fuzz/fuzz_support.cpp)
target_link_libraries(vexo_fuzz_support PUBLIC vexo_test_support)
file(GLOB VEXO_FUZZ_SOURCES CONFIGURE_DEPENDS fuzz/*_fuzz.cpp)
foreach(source ${VEXO_FUZZ_SOURCES})
  get_filename_component(name ${source} NAME_WE)
  string(REGEX REPLACE "_fuzz$" "" corpus ${name})
  add_executable(${corpus}_replay ${source} fuzz/replay_main.cpp ${CMAKE_SOURCE_DIR}/platforms/windows/runtime.cpp)
  target_link_libraries(${corpus}_replay PRIVATE vexo_fuzz_support)
  add_test(NAME windows.fuzz_replay.${corpus}
           COMMAND ${corpus}_replay ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/${corpus})
  set_tests_properties(windows.fuzz_replay.${corpus} PROPERTIES LABELS windows TIMEOUT 300)
endforeach()
