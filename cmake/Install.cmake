# What `cmake --install` puts where, and the Debian package made from the same install.
include(GNUInstallDirs)

set(vantor_generated ${CMAKE_BINARY_DIR}/generated)

# Manual pages and the bash completion are made from the programs' own --help, so the
# options and the command table are written once, in the code.
add_custom_command(
  OUTPUT ${vantor_generated}/man/vantor-cli.1
  COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:vantor-cli> -DKIND=cli
          -DTEMPLATE=${CMAKE_SOURCE_DIR}/res/man/vantor-cli.1.in
          -DOUTPUT=${vantor_generated}/man/vantor-cli.1 -DVERSION=${PROJECT_VERSION}
          -P ${CMAKE_SOURCE_DIR}/cmake/ManPage.cmake
  DEPENDS vantor-cli ${CMAKE_SOURCE_DIR}/res/man/vantor-cli.1.in ${CMAKE_SOURCE_DIR}/cmake/ManPage.cmake
  COMMENT "Writing the manual page vantor-cli(1)"
  VERBATIM)
add_custom_command(
  OUTPUT ${vantor_generated}/completion/vantor-cli
  COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:vantor-cli>
          -DTEMPLATE=${CMAKE_SOURCE_DIR}/res/completion/vantor-cli.bash.in
          -DOUTPUT=${vantor_generated}/completion/vantor-cli
          -P ${CMAKE_SOURCE_DIR}/cmake/Completion.cmake
  DEPENDS vantor-cli ${CMAKE_SOURCE_DIR}/res/completion/vantor-cli.bash.in
          ${CMAKE_SOURCE_DIR}/cmake/Completion.cmake
  COMMENT "Writing the bash completion of vantor-cli"
  VERBATIM)
set(vantor_generated_files ${vantor_generated}/man/vantor-cli.1 ${vantor_generated}/completion/vantor-cli)

install(TARGETS vantor-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${vantor_generated}/man/vantor-cli.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${vantor_generated}/completion/vantor-cli
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

if(TARGET vantor)
  add_custom_command(
    OUTPUT ${vantor_generated}/man/vantor.1
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:vantor> -DKIND=viewer
            -DTEMPLATE=${CMAKE_SOURCE_DIR}/res/man/vantor.1.in
            -DOUTPUT=${vantor_generated}/man/vantor.1 -DVERSION=${PROJECT_VERSION}
            -P ${CMAKE_SOURCE_DIR}/cmake/ManPage.cmake
    DEPENDS vantor ${CMAKE_SOURCE_DIR}/res/man/vantor.1.in ${CMAKE_SOURCE_DIR}/cmake/ManPage.cmake
    COMMENT "Writing the manual page vantor(1)"
    VERBATIM)
  list(APPEND vantor_generated_files ${vantor_generated}/man/vantor.1)

  install(TARGETS vantor RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${vantor_generated}/man/vantor.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${CMAKE_SOURCE_DIR}/res/linux/vantor.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${CMAKE_SOURCE_DIR}/res/linux/vantor-mime.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages RENAME vantor.xml)
  foreach(size 16 24 32 48 64 128 256)
    install(FILES ${CMAKE_SOURCE_DIR}/res/icons/vantor-${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME vantor.png)
  endforeach()
endif()

# Access to writers on USB for the logged-in user (udev reads lib/udev/rules.d of /usr).
file(GLOB vantor_udev_rules ${CMAKE_SOURCE_DIR}/res/udev/*.rules)
if(vantor_udev_rules)
  install(FILES ${vantor_udev_rules} DESTINATION lib/udev/rules.d)
endif()

add_custom_target(vantor_generated_docs ALL DEPENDS ${vantor_generated_files})

# The Debian package: `cpack -G DEB` in the build folder after a build.
set(CPACK_PACKAGE_NAME vantor)
set(CPACK_PACKAGE_VENDOR "Orvane, LLC")
set(CPACK_PACKAGE_CONTACT "Vantor developers <vantor@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Viewer of stenotype writer recordings: strokes and key traces in step")
set(CPACK_PACKAGE_DESCRIPTION
  "Vantor opens a recording of a stenotype writer (a key-sample file .ovxr2 and its steno
companion .ovstn) and shows the strokes with their times beside what every key did,
in step. It finds the strokes in the key samples, jumps to times and stroke sequences,
zooms, prints, records live from a writer over USB and imports the files stored on it.
vantor-cli runs the same core without a window.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# The runtime dependencies (Qt 6 and libusb packages among them) are read off the linked
# libraries by dpkg-shlibdeps, so they are declared, never bundled, and always exact.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
set(CPACK_STRIP_FILES ON)
include(CPack)
