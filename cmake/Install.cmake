# Installation: programs, man pages and bash completion under the prefix,
# and a DEB package of the same files (cpack -G DEB in the build folder).
include(GNUInstallDirs)

set(PCM_PROGRAMS sigmak ditra rifcat)
if(PCM_AUMETER)
  list(APPEND PCM_PROGRAMS aumeter)
endif()

install(TARGETS ${PCM_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

foreach(prog IN LISTS PCM_PROGRAMS)
  install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/man/${prog}.1
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  # bash-completion loads a command's completion from a file named after it.
  install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/completion/pcmtools.bash
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
          RENAME ${prog})
endforeach()

install(DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/examples/
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
        FILES_MATCHING PATTERN "*.gen")

# DEB package.
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "pcmtools")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "pcmtools maintainers")
set(CPACK_PACKAGE_CONTACT "pcmtools maintainers <maintainers@pcmtools.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "16-bit PCM AU tools: test-signal generator, requantiser, WAV converter, meter")
set(CPACK_PACKAGE_DESCRIPTION
    "sigmak generates reproducible test signals (swept sine, saw, triangle,\n\
square, pulse, noise) as AU files; ditra requantises AU files with gain,\n\
TPDF dither and noise shaping; rifcat converts 16-bit WAV files into one\n\
AU stream; aumeter measures AU files: levels, the error against a\n\
reference, A-weighted noise and third-octave bands, as text, JSON or CSV.\n\
All four are filters for shell pipelines.")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION "sound")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}\n${CPACK_PACKAGE_DESCRIPTION}")
# Library dependencies come from dpkg-shlibdeps where it is installed
# (dpkg-dev); elsewhere the C and C++ runtime are named directly.
find_program(PCM_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(PCM_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1, libfftw3-double3")
endif()
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "sox")
include(CPack)
