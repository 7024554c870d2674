# 64-bit IBM Z, a big-endian machine (apt-get install g++-s390x-linux-gnu).
# The machine is described in cmake/machines.txt.
set(kavro_machine s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
