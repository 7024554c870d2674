# The Debian changelog's newest entry is the project's version, as a native package's must be.
file(STRINGS ${CHANGELOG} first LIMIT_COUNT 1)
if(NOT first MATCHES "^kavro \\(([^)]+)\\) ")
  message(FATAL_ERROR "${CHANGELOG} does not start with an entry of kavro: ${first}")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL VERSION)
  message(FATAL_ERROR "${CHANGELOG} is at ${CMAKE_MATCH_1}, the project at ${VERSION}")
endif()
