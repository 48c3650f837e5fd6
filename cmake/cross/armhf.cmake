# Cross build for armhf (arm-linux-gnueabihf), tests run under qemu-user:
#   tools/cross-sysroot armhf build/cross/armhf
#   cmake -S . -B build/armhf -DCMAKE_TOOLCHAIN_FILE=cmake/cross/armhf.cmake
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(PCM_TRIPLET arm-linux-gnueabihf)
set(PCM_DEB_ARCH armhf)
set(PCM_QEMU_ARCH arm)
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)
