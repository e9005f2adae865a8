# cmake --install and the Debian package (cpack -G DEB): the executables in
# bin/, the instruction set descriptions in share/veltrane/isa/, a man page
# per executable, and a desktop entry with its icon.
include(GNUInstallDirs)

# Installing needs only the programs, not the tests and benchmarks that "all"
# builds; scripts/package-test builds the programs before it packages them.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(VELTRANE_PROGRAMS veltrane veltrane-cli veltrane-target veltrane-disasm)
set(installed "")
foreach(program ${VELTRANE_PROGRAMS})
  if(TARGET ${program})
    string(APPEND installed "${program}\n")
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    # veltrane-cli writes its own page from its help texts when it is built.
    set(page ${CMAKE_CURRENT_SOURCE_DIR}/docs/man/${program}.1)
    if(program STREQUAL "veltrane-cli")
      set(page ${CMAKE_BINARY_DIR}/veltrane-cli.1)
    endif()
    install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
endforeach()
# The programs this build packages, one a line, for scripts/package-test.
file(WRITE ${CMAKE_BINARY_DIR}/installed-programs.txt "${installed}")
install(FILES ${VELTRANE_ISA_FILES} DESTINATION ${CMAKE_INSTALL_DATADIR}/veltrane/isa)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/packaging/veltrane.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
# The Python package for Debian's python3: plain modules, nothing to build.
install(DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/python/veltrane DESTINATION lib/python3/dist-packages
        FILES_MATCHING PATTERN "*.py" PATTERN "__pycache__" EXCLUDE)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/packaging/veltrane.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

set(CPACK_PACKAGE_NAME veltrane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "inspector and debugger for a multi-core target over its serial monitor")
set(CPACK_PACKAGE_DESCRIPTION
    "Veltrane shows the target's monitor console and each core's system state, moves objects between\n"
    "the target and files, runs and debugs processes and manages the target's flash, over a\n"
    "USB-to-serial bridge, a serial port or a port served on the network by ser2net. It carries a\n"
    "simulated target (veltrane-target) and a command-line disassembler (veltrane-disasm).")
set(CPACK_PACKAGE_CONTACT "Veltrane developers <veltrane@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
# Library dependencies come from what the executables link.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt loads its platform plugins at run time, so no linked library names them.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "ser2net, python3")
set(CPACK_GENERATOR DEB)
include(CPack)
