# SPDX-License-Identifier: MIT
# The project's version, read from the one place it is set: the status writer's header, which a
# studio copies into a game alone and which must carry the version itself. Sets
# BRIGHTRELAY_HEADER_VERSION (MAJOR.MINOR.PATCH); the main build and the fuzz build include it
# before their project() line.
set(BRIGHTRELAY_VERSION_HEADER ${CMAKE_CURRENT_LIST_DIR}/../writer/brightrelay_status.h)
file(STRINGS ${BRIGHTRELAY_VERSION_HEADER} BRIGHTRELAY_VERSION_LINES
  REGEX "^#define BRIGHTRELAY_STATUS_VERSION_(MAJOR|MINOR|PATCH) +[0-9]+$")
set(BRIGHTRELAY_VERSION_PARTS_READ)
foreach(part MAJOR MINOR PATCH)
  set(line ${BRIGHTRELAY_VERSION_LINES})
  list(FILTER line INCLUDE REGEX "_${part} ")
  if(NOT line MATCHES " ([0-9]+)$")
    message(FATAL_ERROR "no #define BRIGHTRELAY_STATUS_VERSION_${part} in ${BRIGHTRELAY_VERSION_HEADER}")
  endif()
  list(APPEND BRIGHTRELAY_VERSION_PARTS_READ ${CMAKE_MATCH_1})
endforeach()
list(JOIN BRIGHTRELAY_VERSION_PARTS_READ "." BRIGHTRELAY_HEADER_VERSION)
# A new version in the header configures the build again.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${BRIGHTRELAY_VERSION_HEADER})
