# Compiles SOURCE with -DTRAP=0 (must succeed) and -DTRAP=1..LAST (each must fail, and fail
# because of the value's type, not of something unrelated such as a missing header).
foreach(trap RANGE 0 ${LAST})
  execute_process(
    COMMAND ${CXX} -std=c++20 -fsyntax-only -Wall -Wextra -Werror -I${INCLUDE} -DTRAP=${trap} ${SOURCE}
    RESULT_VARIABLE result ERROR_VARIABLE errors OUTPUT_QUIET)
  if(trap EQUAL 0 AND NOT result EQUAL 0)
    message(FATAL_ERROR "the accepted forms do not compile:\n${errors}")
  elseif(NOT trap EQUAL 0)
    if(result EQUAL 0)
      message(FATAL_ERROR "case ${trap} of ${SOURCE} compiled; it must not")
    elseif(NOT errors MATCHES "deleted|no matching|ambiguous|cannot convert|could not convert")
      message(FATAL_ERROR "case ${trap} failed for another reason:\n${errors}")
    endif()
  endif()
endforeach()
message(STATUS "case 0 compiled; cases 1 to ${LAST} were refused")
