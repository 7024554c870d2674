# 32-bit ARMv7 with hardware floating point: Raspberry Pi 2 or later and Zero 2 with a 32-bit
# system (apt-get install g++-arm-linux-gnueabihf).
# The machine is described in cmake/machines.txt.
set(kavro_machine armhf)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
