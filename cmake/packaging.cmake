# SPDX-License-Identifier: MIT
# Release packages: a Windows zip of the shipped 32-bit program, a Linux tar.gz of the native one,
# each with the players' README of its platform. What a package holds is what these install rules
# (and the program's, in CMakeLists.txt) put in place; scripts/package installs them into a
# folder of its own and archives that folder.
#
# Not CPack: its archives carry the build's file times and the builder's owner, so two builds of
# the same commit would differ. scripts/package writes them in a fixed order with fixed times,
# owners and modes instead.
#
# No .deb: the program keeps its files (the application ID, the log, the game's status file) in
# the folder beside its executable, so it belongs in the game's folder, not in a system folder
# that a package manager owns.
if(WIN32)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/README-players.txt DESTINATION . RENAME README.txt)
  # Double-clicked, it runs the check in a window that stays open to read the report.
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/brightrelay-check.cmd DESTINATION .)
else()
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/README-players-linux.txt DESTINATION . RENAME README.txt)
  # For those who start it at logon with systemd rather than the desktop's autostart entry.
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/brightrelay.service DESTINATION .)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/packaging/discord_application_id.example DESTINATION Brightrelay)
# The project's license (MIT), which the status writer's files name, beside the programs.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt)

# The package's file name, with the project version, for scripts/package.
if(WIN32)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(BRIGHTRELAY_PACKAGE_FILE brightrelay-${BRIGHTRELAY_VERSION}-windows-x86.zip)
  else()
    set(BRIGHTRELAY_PACKAGE_FILE brightrelay-${BRIGHTRELAY_VERSION}-windows-x64.zip)
  endif()
else()
  set(BRIGHTRELAY_PACKAGE_FILE brightrelay-${BRIGHTRELAY_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR}.tar.gz)
endif()
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/package_file.txt CONTENT "${BRIGHTRELAY_PACKAGE_FILE}\n")
