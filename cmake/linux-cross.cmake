# Cross build for another Linux machine with Debian's cross compilers. Included by the
# toolchain files cmake/linux-<name>.cmake, which name the machine; its compiler, processor and
# the qemu-user that runs its tests (on the CPU the machine stands for, with the target's
# libraries) come from cmake/machines.txt.
include(${CMAKE_CURRENT_LIST_DIR}/machine.cmake)
kavro_machine(name "${kavro_machine}")
if(NOT machine_name)
  message(FATAL_ERROR "cmake/machines.txt has no machine named '${kavro_machine}'")
endif()

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${machine_processor})
set(CMAKE_C_COMPILER ${machine_triple}-gcc)
set(CMAKE_CXX_COMPILER ${machine_triple}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${machine_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(emulator ${machine_qemu})
if(machine_cpu)
  list(APPEND emulator -cpu ${machine_cpu})
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${emulator} -L /usr/${machine_triple})
