# tools/demo stops with a message that says what to do, before building anything and leaving no
# board behind, when given an --output of its own or when its build folder cannot be made:
#   cmake -DSOURCE=top -DWORK=folder -P check_demo.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/tmp)
file(WRITE ${WORK}/answers "\r\n365\r\n")
# The status wanted, a part of what it says, the environment, then the demo's arguments.
function(demo_case status_wanted said environment)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=XDG_CACHE_HOME TMPDIR=${WORK}/tmp
                          ${environment} ${SOURCE}/tools/demo ${ARGN}
                  INPUT_FILE ${WORK}/answers OUTPUT_VARIABLE out ERROR_VARIABLE err
                  RESULT_VARIABLE status)
  if(NOT status STREQUAL status_wanted OR NOT err MATCHES "tools/demo: [^\n]*${said}" OR
     err MATCHES "syntax error|cannot stat")
    message(FATAL_ERROR "tools/demo with ${environment} ${ARGN}: status ${status}, not "
                        "${status_wanted}, or no \"${said}\":\n${out}${err}")
  endif()
  file(GLOB left LIST_DIRECTORIES true ${WORK}/tmp/* ${WORK}/mine.bbs ${WORK}/cache/*)
  if(left)
    message(FATAL_ERROR "tools/demo with ${environment} ${ARGN} left: ${left}")
  endif()
endfunction()
demo_case(2 "takes no --output" XDG_CACHE_HOME=${WORK}/cache --count 5 --output ${WORK}/mine.bbs)
demo_case(1 "set XDG_CACHE_HOME to a folder you can write" HOME=/dev/null --count 5)
file(REMOVE_RECURSE ${WORK})
