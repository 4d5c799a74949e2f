# Compiler settings shared by every target of the project.

add_compile_options(-Wall -Wextra -Wpedantic -Wno-unused-parameter)
# Clang checks the lock rules written with qel_thread_annotations.h.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  add_compile_options(-Wthread-safety)
endif()
if(QEL_WERROR)
  add_compile_options(-Werror)
endif()

if(QEL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(QEL_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

if(WIN32)
  # The Windows build compiles against the toolchain's own headers.
  add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN)
  add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:SHELL:-include ${PROJECT_SOURCE_DIR}/cmake/QelWinCrt.h>")
  # Every module needs only system DLLs: the C++ and thread runtimes are linked in.
  add_link_options(-static -static-libgcc -static-libstdc++)
  # Programs and DLLs side by side, where the Windows loader looks first.
  set(CMAKE_RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bin")
  # Test programs are listed under Wine when ctest runs, not while building.
  set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
  set(QEL_EXPORT_DEFINITION "QEL_EXPORT=__declspec(dllexport)")
  set(QEL_IMPORT_DEFINITION "QEL_EXPORT=__declspec(dllimport)")
else()
  set(QEL_EXPORT_DEFINITION "QEL_EXPORT=__attribute__((visibility(\"default\")))")
  set(QEL_IMPORT_DEFINITION "QEL_EXPORT=__attribute__((visibility(\"default\")))")
endif()

# Sources of one or more folders, picked up as they are added.
function(qel_glob_sources out_var)
  set(_sources)
  foreach(_dir IN LISTS ARGN)
    file(GLOB _found CONFIGURE_DEPENDS "${_dir}/*.cpp")
    list(APPEND _sources ${_found})
  endforeach()
  set(${out_var} ${_sources} PARENT_SCOPE)
endfunction()

# Adds every subfolder of the current folder that carries a CMakeLists.txt;
# with ONLY, just the named ones among them.
function(qel_add_subfolders)
  cmake_parse_arguments(PARSE_ARGV 0 _arg "" "" "ONLY")
  file(GLOB _children RELATIVE "${CMAKE_CURRENT_SOURCE_DIR}" CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt")
  list(SORT _children)
  foreach(_child IN LISTS _children)
    get_filename_component(_dir "${_child}" DIRECTORY)
    if("ONLY" IN_LIST ARGN AND NOT _dir IN_LIST _arg_ONLY)
      continue()
    endif()
    add_subdirectory("${_dir}")
  endforeach()
endfunction()
