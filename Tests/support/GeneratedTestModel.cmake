# Random-weight models for the model tests and benchmarks, written by a generator script once
# per build tree (again only when the generator changes) and read by path.
#
#   voxtell_generated_test_model(KIND GENERATOR EXTENSION TARGET NAME [GENERATOR ARGS…])
#
# makes TARGET depend on the model NAME of KIND and gives it the model's path in the compile
# definition VOXTELL_<KIND>_<NAME>_MODEL.
if(NOT Python3_EXECUTABLE) # found once by the top CMakeLists.txt
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
endif()

function(voxtell_generated_test_model kind generator extension target name)
  set(model ${CMAKE_BINARY_DIR}/test-models/${name}.${extension})
  if(NOT TARGET voxtell_${kind}_model_${name})
    add_custom_command(OUTPUT ${model}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/test-models
      COMMAND ${Python3_EXECUTABLE} ${generator} ${model}.part ${ARGN}
      COMMAND ${CMAKE_COMMAND} -E rename ${model}.part ${model}
      DEPENDS ${generator}
      COMMENT "Generating the random-weight ${kind} model ${name}"
      VERBATIM)
    add_custom_target(voxtell_${kind}_model_${name} DEPENDS ${model})
  endif()
  add_dependencies(${target} voxtell_${kind}_model_${name})
  string(TOUPPER ${kind} upper_kind)
  string(TOUPPER ${name} upper)
  target_compile_definitions(${target} PRIVATE VOXTELL_${upper_kind}_${upper}_MODEL="${model}")
endfunction()
