# Builds one probe target and checks the verdict: "allowed" must compile, "refused" must
# fail because the header is not on the include path (and for no other reason).
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${TARGET}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
string(FIND "${out}" "${HEADER}: No such file or directory" missing)
if(VERDICT STREQUAL "allowed")
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${HEADER} should compile here:\n${out}")
  endif()
elseif(rc EQUAL 0)
  message(FATAL_ERROR "${HEADER} compiled although the library does not link its owner")
elseif(missing EQUAL -1)
  message(FATAL_ERROR "the probe failed, but not because ${HEADER} was out of reach:\n${out}")
endif()
