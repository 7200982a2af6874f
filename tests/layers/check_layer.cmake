# Builds the probe targets of one verdict and checks it: every "allowed" probe must
# compile; every "refused" one must fail because its header is not on the include path
# (and for no other reason). TARGETS and HEADERS are comma-separated lists of one length;
# a header is given as library:header.
string(REPLACE "," ";" targets "${TARGETS}")
string(REPLACE "," ";" headers "${HEADERS}")
set(keep_going "")
if(VERDICT STREQUAL "refused")
  # Every probe fails, so the build must not stop at the first.
  set(keep_going -- -k 0)
endif()
# Start from no object, so that a probe that compiled before cannot be taken for one
# that compiles now.
foreach(target IN LISTS targets)
  file(GLOB_RECURSE stale ${BUILD_DIR}/tests/layers/CMakeFiles/${target}.dir/*.o)
  if(stale)
    file(REMOVE ${stale})
  endif()
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${targets} ${keep_going}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
set(faults "")
foreach(target header IN ZIP_LISTS targets headers)
  string(REGEX REPLACE "^lq_layer_probe_" "" n "${target}")
  string(REGEX REPLACE "^[^:]*:" "" file "${header}")
  file(GLOB_RECURSE built ${BUILD_DIR}/tests/layers/CMakeFiles/${target}.dir/*.o)
  string(REGEX MATCH "probe_${n}\\.cpp:[0-9:]+ fatal error: ${file}: No such file or directory" missing "${out}")
  if(VERDICT STREQUAL "allowed")
    if(NOT built)
      string(APPEND faults "${header} should compile here\n")
    endif()
  elseif(built)
    string(APPEND faults "${header} compiled although the library does not link its owner\n")
  elseif(NOT missing)
    string(APPEND faults "${header}: the probe failed, but not because the header was out of reach\n")
  endif()
endforeach()
if(VERDICT STREQUAL "allowed" AND NOT rc EQUAL 0 AND NOT faults)
  set(faults "the build failed\n")
endif()
if(faults)
  message(FATAL_ERROR "${faults}build output:\n${out}")
endif()
