# The layers. A folder is one library: its sources are the folder's own .cpp
# and .hpp files (a main.cpp is the folder's program, not part of its library)
# and its CMakeLists.txt says which libraries it may use. A library sees only
# its own headers and those of the libraries it may use: its headers are
# exposed through a folder of symbolic links of its own
# (BUILD/layers/LIBRARY/folder/file.hpp), never through the source root. Every
# other library's header is fenced: the library's include path also holds
# BUILD/layer_fences/LIBRARY/folder/file.hpp, a header whose #error names the
# rule, so an include that reaches up (or sideways) stops the build with
# "LIBRARY (folder/) may use only: ...".
set(VEXO_LAYER_ROOTS ${CMAKE_BINARY_DIR}/layers)
set(VEXO_LAYER_FENCES ${CMAKE_BINARY_DIR}/layer_fences)
file(REMOVE_RECURSE ${VEXO_LAYER_ROOTS} ${VEXO_LAYER_FENCES})
set_property(GLOBAL PROPERTY VEXO_LIBRARIES "")
set_property(GLOBAL PROPERTY VEXO_FENCED "")

# The folder of the current CMakeLists.txt, from the source root.
function(vexo_folder out)
  file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set(${out} ${folder} PARENT_SCOPE)
endfunction()

# vexo_library(NAME [USES library...] [EXTERNAL target...]): the library of
# the current folder. USES are layer libraries (their headers are this
# library's to include, and its users'); EXTERNAL are other libraries it links
# privately.
function(vexo_library name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "USES;EXTERNAL")
  vexo_folder(folder)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.hpp)
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  set(root ${VEXO_LAYER_ROOTS}/${name})
  file(MAKE_DIRECTORY ${root}/${folder})
  set(paths)
  foreach(header ${headers})
    file(RELATIVE_PATH path ${CMAKE_SOURCE_DIR} ${header})
    file(CREATE_LINK ${header} ${root}/${path} SYMBOLIC)
    list(APPEND paths ${path})
  endforeach()
  add_library(${name} STATIC ${sources} ${headers})
  target_include_directories(${name} PUBLIC ${root})
  target_link_libraries(${name} PUBLIC ${arg_USES} PRIVATE ${arg_EXTERNAL})
  set_property(GLOBAL APPEND PROPERTY VEXO_LIBRARIES ${name})
  set_property(GLOBAL APPEND PROPERTY VEXO_FENCED ${name})
  set_property(GLOBAL PROPERTY VEXO_FOLDER_${name} ${folder})
  set_property(GLOBAL PROPERTY VEXO_USES_${name} ${arg_USES})
  set_property(GLOBAL PROPERTY VEXO_HEADERS_${name} ${paths})
endfunction()

# vexo_program(NAME [USES library...] [EXTERNAL target...]): the program of
# the current folder, built from its main.cpp, under the same fence.
function(vexo_program name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "USES;EXTERNAL")
  vexo_folder(folder)
  add_executable(${name} ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
  target_link_libraries(${name} PRIVATE ${arg_USES} ${arg_EXTERNAL})
  set_property(GLOBAL APPEND PROPERTY VEXO_FENCED ${name})
  set_property(GLOBAL PROPERTY VEXO_FOLDER_${name} ${folder})
  set_property(GLOBAL PROPERTY VEXO_USES_${name} ${arg_USES})
endfunction()

# The libraries `name` may use, itself and all below it.
function(vexo_reach out name)
  set(reach ${name})
  set(todo ${name})
  while(todo)
    list(POP_FRONT todo next)
    get_property(uses GLOBAL PROPERTY VEXO_USES_${next})
    foreach(use ${uses})
      if(NOT use IN_LIST reach)
        list(APPEND reach ${use})
        list(APPEND todo ${use})
      endif()
    endforeach()
  endwhile()
  set(${out} ${reach} PARENT_SCOPE)
endfunction()

# Called once, after every folder: writes each library's and program's fence.
function(vexo_fence_layers)
  get_property(libraries GLOBAL PROPERTY VEXO_LIBRARIES)
  get_property(fenced GLOBAL PROPERTY VEXO_FENCED)
  foreach(name ${fenced})
    get_property(folder GLOBAL PROPERTY VEXO_FOLDER_${name})
    get_property(uses GLOBAL PROPERTY VEXO_USES_${name})
    vexo_reach(reach ${name})
    list(REMOVE_ITEM reach ${name})
    set(allowed)
    foreach(library ${reach})
      get_property(where GLOBAL PROPERTY VEXO_FOLDER_${library})
      list(APPEND allowed "${library} (${where}/)")
    endforeach()
    if(allowed)
      list(JOIN allowed ", " allowed)
    else()
      set(allowed "no other library")
    endif()
    set(fence ${VEXO_LAYER_FENCES}/${name})
    file(MAKE_DIRECTORY ${fence})
    foreach(other ${libraries})
      if(other STREQUAL name OR other IN_LIST reach)
        continue()
      endif()
      get_property(where GLOBAL PROPERTY VEXO_FOLDER_${other})
      get_property(headers GLOBAL PROPERTY VEXO_HEADERS_${other})
      foreach(header ${headers})
        file(WRITE ${fence}/${header}
             "#error \"layer rule: ${name} (${folder}/) may use only: ${allowed}; ${header} belongs to ${other} "
             "(${where}/). A library's uses are listed in its folder's CMakeLists.txt.\"\n")
      endforeach()
    endforeach()
    target_include_directories(${name} PRIVATE ${fence})
  endforeach()
endfunction()
