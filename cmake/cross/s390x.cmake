# Cross build for s390x (s390x-linux-gnu), tests run under qemu-user:
#   tools/cross-sysroot s390x build/cross/s390x
#   cmake -S . -B build/s390x -DCMAKE_TOOLCHAIN_FILE=cmake/cross/s390x.cmake
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(PCM_TRIPLET s390x-linux-gnu)
set(PCM_DEB_ARCH s390x)
set(PCM_QEMU_ARCH s390x)
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)
