# Random-weight Whisper models for the model tests and the recognition benchmark.
#
#   voxtell_whisper_test_model(TARGET NAME [GENERATOR ARGS…])
#
# makes TARGET depend on the model NAME and gives it the model's path in the compile definition
# VOXTELL_WHISPER_<NAME>_MODEL.
include(${CMAKE_CURRENT_LIST_DIR}/../support/GeneratedTestModel.cmake)

function(voxtell_whisper_test_model target name)
  voxtell_generated_test_model(whisper ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/make_whisper_model.py bin
    ${target} ${name} ${ARGN})
endfunction()
