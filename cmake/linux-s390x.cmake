# 64-bit IBM Z, a big-endian machine (apt-get install g++-s390x-linux-gnu).
set(triple s390x-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(emulator qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
