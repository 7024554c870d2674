# 32-bit ARMv7 with hardware floating point: Raspberry Pi 2 or later and Zero 2 with a 32-bit
# system (apt-get install g++-arm-linux-gnueabihf).
set(triple arm-linux-gnueabihf)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(emulator qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
