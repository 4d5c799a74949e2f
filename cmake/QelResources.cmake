# String resource modules: a Windows .rc file built into a module of its own
# ("<NAME>.DLL"). On Windows the toolchain's resource compiler builds a
# resource-only DLL; on Linux the platform layer's qelrc turns the .rc into the
# string table that LoadStringW reads.
#
if(WIN32)
  enable_language(RC)
endif()

#   qel_add_string_resource_module(TARGET RC_FILE OUTPUT_NAME OUTPUT_DIRECTORY [HEADERS...])
# HEADERS are the files the .rc includes (its #define'd ids).
function(qel_add_string_resource_module target rc_file output_name output_directory)
  if(WIN32)
    add_library(${target} MODULE "${rc_file}")
    set_target_properties(${target} PROPERTIES LINKER_LANGUAGE C)
    target_link_options(${target} PRIVATE -nostdlib -Wl,-e,0)  # resources only: no entry point
  else()
    set(_generated "${CMAKE_CURRENT_BINARY_DIR}/${target}_strings.cpp")
    add_custom_command(OUTPUT "${_generated}"
      COMMAND qelrc "${rc_file}" "${_generated}"
      DEPENDS qelrc "${rc_file}" ${ARGN}
      COMMENT "Compiling string resources ${output_name}.DLL"
      VERBATIM)
    add_library(${target} MODULE "${_generated}")
    target_include_directories(${target} PRIVATE "${PROJECT_SOURCE_DIR}/Platform/Include")
    target_compile_options(${target} PRIVATE -fno-gnu-unique)
  endif()
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME "${output_name}" SUFFIX ".DLL"
    LIBRARY_OUTPUT_DIRECTORY "${output_directory}" RUNTIME_OUTPUT_DIRECTORY "${output_directory}")
endfunction()
