# Shared part of the cross toolchains (aarch64.cmake, armhf.cmake,
# s390x.cmake): Debian's cross compiler for PCM_TRIPLET, its C library in
# /usr/<triplet>, FFTW and GoogleTest unpacked by tools/cross-sysroot into
# PCM_CROSS_ROOT (default: build/cross/<arch>), and qemu-user to run the
# tests and the test discovery on the build machine.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_CXX_COMPILER ${PCM_TRIPLET}-g++)
if(NOT PCM_CROSS_ROOT)
  set(PCM_CROSS_ROOT ${CMAKE_CURRENT_LIST_DIR}/../../build/cross/${PCM_DEB_ARCH})
endif()
get_filename_component(PCM_CROSS_ROOT ${PCM_CROSS_ROOT} ABSOLUTE)
set(CMAKE_FIND_ROOT_PATH /usr/${PCM_TRIPLET} ${PCM_CROSS_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config (FFTW) looks only into the unpacked libraries.
set(ENV{PKG_CONFIG_LIBDIR} ${PCM_CROSS_ROOT}/usr/lib/${PCM_TRIPLET}/pkgconfig)
set(ENV{PKG_CONFIG_SYSROOT_DIR} ${PCM_CROSS_ROOT})
set(CMAKE_CROSSCOMPILING_EMULATOR
    qemu-${PCM_QEMU_ARCH}-static -L /usr/${PCM_TRIPLET}
    -E LD_LIBRARY_PATH=/usr/${PCM_TRIPLET}/lib:/usr/lib/${PCM_TRIPLET}:${PCM_CROSS_ROOT}/usr/lib/${PCM_TRIPLET})
# Headers that Debian keeps per architecture (gmp.h for MPFR).
set(CMAKE_CXX_FLAGS_INIT "-isystem ${PCM_CROSS_ROOT}/usr/include/${PCM_TRIPLET}")
