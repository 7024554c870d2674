# 64-bit ARM: Raspberry Pi 3, 4, 5 and Zero 2 with a 64-bit system (apt-get install g++-aarch64-linux-gnu).
# The machine is described in cmake/machines.txt.
set(kavro_machine aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
