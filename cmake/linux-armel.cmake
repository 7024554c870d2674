# 32-bit ARM, soft-float ABI for ARMv5TE and later: also the ARMv6 of a Raspberry Pi 1 and Zero,
# which is what the emulator plays (apt-get install g++-arm-linux-gnueabi).
set(triple arm-linux-gnueabi)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(emulator qemu-arm;-cpu;arm1176)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
