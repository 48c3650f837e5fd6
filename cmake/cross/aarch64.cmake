# Cross build for aarch64 (aarch64-linux-gnu), tests run under qemu-user:
#   tools/cross-sysroot arm64 build/cross/arm64
#   cmake -S . -B build/aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/cross/aarch64.cmake
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(PCM_TRIPLET aarch64-linux-gnu)
set(PCM_DEB_ARCH arm64)
set(PCM_QEMU_ARCH aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)
