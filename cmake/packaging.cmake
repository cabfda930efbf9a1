# What `cmake --install` puts where, and the packages CPack makes of it (scripts/package.sh makes
# them all):
#   linux  the program under bin, its desktop file, icons and AppStream metadata under share
#          (resources/CMakeLists.txt), the licence and README under share/doc/potoki; CPack: a
#          .deb, potoki_<version>_<arch>.deb, whose library dependencies dpkg-shlibdeps works out;
#   win32, win64  potoki.exe, README.md and LICENSE.txt side by side; CPack: a ZIP,
#          potoki-<version>-win32.zip (win64.zip), all in one folder of the same name.
if(WIN32)
  install(TARGETS potoki RUNTIME DESTINATION .)
  install(FILES "${PROJECT_SOURCE_DIR}/README.md" DESTINATION .)
  install(FILES "${PROJECT_SOURCE_DIR}/LICENSE" DESTINATION . RENAME LICENSE.txt)  # opens in Notepad
  set(CPACK_GENERATOR ZIP)
elseif(POTOKI_GTK)
  install(TARGETS potoki RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
  install(FILES "${PROJECT_SOURCE_DIR}/README.md" "${PROJECT_SOURCE_DIR}/LICENSE" DESTINATION "${CMAKE_INSTALL_DOCDIR}")
  set(CPACK_GENERATOR DEB)
  set(CPACK_STRIP_FILES ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION x11)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # Not a library the program links: the window's default font, whose widths the texts fit in
  # (toolkit/gtk/font_gtk.cpp), and its narrow face for the label.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-liberation")
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${POTOKI_HOMEPAGE}")
else()
  return()
endif()

set(CPACK_PACKAGE_NAME potoki)
set(CPACK_PACKAGE_VENDOR "The potoki developers")
set(CPACK_PACKAGE_CONTACT "The potoki developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
  "One window with a result box and a button. Every click starts a worker thread that counts from 1 to 65535; after every step the worker hands the number to the main thread and waits until the window shows it.")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_PACKAGE_CHECKSUM SHA256)
include(CPack)
