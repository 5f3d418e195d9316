# The Windows programs (cross-built with cmake/windows-toolchain.cmake; see
# scripts/windows.sh). Included by the top CMakeLists.txt when WIN32, before
# the folders: the libraries then link statically, every program carries its
# icon, version and manifest (platforms/windows/), and a build gives the same
# bytes every time.

# No timestamp in the PE header, no symbols, no build folder in any path, the
# C and C++ runtimes and winpthreads linked in: one .exe needs nothing beside it.
add_link_options(-static -static-libgcc -static-libstdc++ -s -Wl,--no-insert-timestamp -Wl,--build-id=none)
add_compile_options(-ffile-prefix-map=${CMAKE_SOURCE_DIR}=. -ffile-prefix-map=${CMAKE_BINARY_DIR}=build)
# -O2, as the Linux build: at -O3 GCC 12 warns falsely of overlapping copies
# inside std::string (and -Werror stops the build).
set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG")
set(CMAKE_C_FLAGS_RELEASE "-O2 -DNDEBUG")
# 64-bit file offsets; localtime_r and gmtime_r of the C library.
add_compile_definitions(_FILE_OFFSET_BITS=64 _POSIX_THREAD_SAFE_FUNCTIONS WIN32_LEAN_AND_MEAN NOMINMAX
                        _WIN32_WINNT=0x0A00)

# Build-time programs (the glyph and icon generators) are Windows programs
# too: they run under Wine.
find_program(VEXO_WINE wine)
if(VEXO_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/scripts/windows/wine-run.sh)
else()
  message(FATAL_ERROR "The Windows build runs its generators under Wine: install it (scripts/deps.sh windows)")
endif()

set(VEXO_WINDOWS_SOURCES ${CMAKE_SOURCE_DIR}/platforms/windows)

# Static libraries only (zlib's import library stays unused).
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
# SDL2 through its own CMake package, whose static target names the system
# libraries it needs, under the name the desktop's folder links. SDL's own
# main() stays out: the programs have theirs.
find_package(SDL2 CONFIG REQUIRED)
add_library(PkgConfig::SDL2 INTERFACE IMPORTED)
target_link_libraries(PkgConfig::SDL2 INTERFACE SDL2::SDL2-static)
add_compile_definitions(SDL_MAIN_HANDLED)

# cpp-httplib as its single header (scripts/windows-deps.sh), compressing
# text with zlib as Debian's shared library does.
add_library(vexo_httplib INTERFACE)
target_include_directories(vexo_httplib SYSTEM INTERFACE ${VEXO_WINDOWS_PREFIX}/include)
target_compile_definitions(vexo_httplib INTERFACE CPPHTTPLIB_ZLIB_SUPPORT)
target_link_libraries(vexo_httplib INTERFACE ZLIB::ZLIB ws2_32)

# vexo_windows_program(TARGET DESCRIPTION [GUI]): the program's resources, the
# run-time set-up (runtime.cpp), and with GUI no console (errors then shown in a message box).
function(vexo_windows_program target description)
  cmake_parse_arguments(PARSE_ARGV 2 arg "GUI" "" "")
  set(VEXO_PROGRAM ${target})
  set(VEXO_DESCRIPTION "${description}")
  string(REPLACE "." "," VEXO_VERSION_COMMAS "${PROJECT_VERSION}.0")
  set(VEXO_ICON ${CMAKE_BINARY_DIR}/generated/windows/vexo.ico)
  set(VEXO_MANIFEST ${VEXO_WINDOWS_SOURCES}/vexo.manifest)
  set(rc ${CMAKE_BINARY_DIR}/generated/windows/${target}.rc)
  configure_file(${VEXO_WINDOWS_SOURCES}/program.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc} ${VEXO_WINDOWS_SOURCES}/runtime.cpp)
  set_source_files_properties(${rc} TARGET_DIRECTORY ${target} PROPERTIES OBJECT_DEPENDS
                              "${VEXO_ICON};${VEXO_MANIFEST}")
  add_dependencies(${target} vexo_windows_icon)
  if(arg_GUI)
    target_sources(${target} PRIVATE ${VEXO_WINDOWS_SOURCES}/error_box.cpp)
    target_link_options(${target} PRIVATE -mwindows)
  endif()
endfunction()

# The icon: the PNGs that build_tools/icon draws, packed into one .ico.
function(vexo_windows_icon)
  set(ico ${CMAKE_BINARY_DIR}/generated/windows/vexo.ico)
  set(folder ${CMAKE_BINARY_DIR}/generated/windows/icon)
  add_custom_command(
    OUTPUT ${ico}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
    COMMAND draw_icon ${folder}
    COMMAND python3 ${CMAKE_SOURCE_DIR}/scripts/windows/png_to_ico.py ${ico} ${folder}/vexo-16.png
            ${folder}/vexo-32.png ${folder}/vexo-48.png ${folder}/vexo-64.png ${folder}/vexo-128.png
    DEPENDS draw_icon ${CMAKE_SOURCE_DIR}/scripts/windows/png_to_ico.py
    COMMENT "Drawing the Windows icon"
    VERBATIM)
  add_custom_target(vexo_windows_icon DEPENDS ${ico})
endfunction()

# Called once every folder is known: the three programs' resources.
function(vexo_windows_programs)
  vexo_windows_icon()
  vexo_windows_program(vexo "Vexo Photo Editer" GUI)
  vexo_windows_program(vexo-demo "Vexo Photo Editer: demo archive")
  if(TARGET vexo-tool)
    vexo_windows_program(vexo-tool "Vexo Photo Editer: vexo-tool")
  endif()
endfunction()
