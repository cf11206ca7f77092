# Random-weight chat models in the GGUF format for the language-model tests and benchmarks.
#
#   voxtell_llama_test_model(TARGET NAME [GENERATOR ARGS…])
#
# makes TARGET depend on the model NAME and gives it the model's path in the compile definition
# VOXTELL_LLAMA_<NAME>_MODEL.
include(${CMAKE_CURRENT_LIST_DIR}/../support/GeneratedTestModel.cmake)

function(voxtell_llama_test_model target name)
  voxtell_generated_test_model(llama ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/make_llama_model.py gguf
    ${target} ${name} ${ARGN})
endfunction()
