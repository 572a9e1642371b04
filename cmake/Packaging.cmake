# Desktop integration files and the Debian package (cpack -G DEB).
# Included at the end of the top-level CMakeLists.txt, after the executable's install rule.

include(GNUInstallDirs)

set(TRANSLATOR_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)

install(FILES ${TRANSLATOR_PACKAGING_DIR}/docx-translator.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${TRANSLATOR_PACKAGING_DIR}/docx-translator.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
foreach(size 16 32 48 64 128 256)
  install(FILES ${TRANSLATOR_PACKAGING_DIR}/icons/hicolor/${size}x${size}/apps/docx-translator.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
# Debian's machine-readable copyright file, where every package keeps its licence.
install(FILES ${TRANSLATOR_PACKAGING_DIR}/copyright
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/docx-translator)

# The file name carries the Debian architecture name (amd64, arm64), not the CPU name.
find_program(TRANSLATOR_DPKG dpkg)
if(TRANSLATOR_DPKG)
  execute_process(COMMAND ${TRANSLATOR_DPKG} --print-architecture
                  OUTPUT_VARIABLE TRANSLATOR_DEB_ARCH OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()
if(NOT TRANSLATOR_DEB_ARCH)
  set(TRANSLATOR_DEB_ARCH ${CMAKE_SYSTEM_PROCESSOR})
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME docx-translator)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Velquen")
set(CPACK_PACKAGE_CONTACT "Velquen <velquen@users.noreply.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Translate the body text of Word documents with Baidu Translate")
# Line breaks are kept: Debian wants the long description wrapped under 80 columns.
set(CPACK_PACKAGE_DESCRIPTION
    "A small desktop tool that translates the body paragraphs of a Word (.docx)
document through the Baidu Translate general text translation API, using the
user's own APPID and secret key, and saves a translated copy in the current
working directory. The credentials are remembered between runs, the secret key
in the desktop keyring (Secret Service). The user interface is in Simplified
Chinese.")
set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}_${CPACK_PACKAGE_VERSION}_${TRANSLATOR_DEB_ARCH})
set(CPACK_STRIP_FILES ON)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)

set(CPACK_DEBIAN_PACKAGE_NAME ${CPACK_PACKAGE_NAME})
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${TRANSLATOR_DEB_ARCH})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${CPACK_PACKAGE_CONTACT})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps finds Qt, QtKeychain, libzip and pugixml from the linked libraries; its result
# is appended to the explicit list below.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# QtKeychain opens libsecret with dlopen, and Qt SQL its SQLite and PostgreSQL driver plugins
# (the local memory, the team's shared one): shlibdeps cannot see them. Qt's own dialogs read their Chinese texts from qttranslations5-l10n.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "libsecret-1-0, libqt5sql5-sqlite, libqt5sql5-psql, qttranslations5-l10n")
# Any Secret Service provider works; gnome-keyring is the usual one outside KDE.
# The interface is in Chinese: a CJK font keeps it readable on a minimal desktop.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring, fonts-noto-cjk")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
