# 32-bit ARM, soft-float ABI for ARMv5TE and later: also the ARMv6 of a Raspberry Pi 1 and Zero
# (apt-get install g++-arm-linux-gnueabi).
# The machine is described in cmake/machines.txt.
set(kavro_machine armel)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
