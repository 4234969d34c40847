# Installing and packaging romsieve.
#
# Every program installs itself beside its add_executable (install(TARGETS ...)); this file
# adds what goes with the programs and makes the packages from whatever is installed:
#   - every manual page docs/NAME.SECTION, gzip-compressed, into share/man/manSECTION, its
#     footer naming the package's version;
#   - into share/doc/romsieve: the README (README.md.gz), the upstream changelog
#     (CHANGELOG.md, as changelog.gz), the Debian changelog (packaging/debian/changelog, as
#     changelog.Debian.gz) and the copyright file in Debian's machine-readable format, which
#     carries the licence text of LICENSE;
#   - the package's lintian overrides (packaging/debian/lintian-overrides), when there are any;
#   - scripts/romsieve-collection.sh as the program romsieve-collection, and the bash
#     completion of every program (packaging/bash-completion/PROGRAM) where bash-completion
#     looks for it.
# `cpack -G DEB` in the build tree writes romsieve_<version>-<revision>_<arch>.deb
# (scripts/package.sh builds and checks it); `cpack --config CPackSourceConfig.cmake` writes
# romsieve-<version>.tar.gz, the files git tracks and nothing else (scripts/source-release.sh
# builds and checks it).
#
# The version is the one given to project() in CMakeLists.txt. A program that prints it links
# romsieve_version, which defines ROMSIEVE_VERSION as that string ("1.0.0").

add_library(romsieve_version INTERFACE)
target_compile_definitions(romsieve_version INTERFACE ROMSIEVE_VERSION="${PROJECT_VERSION}")

include(GNUInstallDirs)
find_program(ROMSIEVE_GZIP gzip REQUIRED)

set(romsieve_packaging_dir ${PROJECT_BINARY_DIR}/packaging)
set(romsieve_packaging_outputs "")

# Installs a gzip -9n copy of SOURCE (no name or time stamp in it, so the same file always
# compresses to the same bytes) as DESTINATION/NAME. MANPAGE: SOURCE is a manual page, whose
# footer gets the package's name and version (cmake/ManPage.cmake).
function(romsieve_install_gzipped source destination name)
  cmake_parse_arguments(ARG "MANPAGE" "" "" ${ARGN})
  string(MAKE_C_IDENTIFIER "${destination}" subdir)
  set(dir ${romsieve_packaging_dir}/${subdir})
  string(REGEX REPLACE "\\.gz$" "" plain "${name}")
  if(ARG_MANPAGE)
    set(copy ${CMAKE_COMMAND} -DPAGE=${source} -DOUTPUT=${dir}/${plain}
             "-DSOURCE=romsieve ${PROJECT_VERSION}" -P ${PROJECT_SOURCE_DIR}/cmake/ManPage.cmake)
    set(script ${PROJECT_SOURCE_DIR}/cmake/ManPage.cmake)
  else()
    set(copy ${CMAKE_COMMAND} -E copy ${source} ${dir}/${plain})
    set(script "")
  endif()
  add_custom_command(
    OUTPUT ${dir}/${name}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${copy}
    COMMAND ${ROMSIEVE_GZIP} -9nf ${dir}/${plain}
    DEPENDS ${source} ${script}
    COMMENT "Compressing ${name}"
    VERBATIM)
  install(FILES ${dir}/${name} DESTINATION ${destination})
  set(romsieve_packaging_outputs ${romsieve_packaging_outputs} ${dir}/${name} PARENT_SCOPE)
endfunction()

# The manual pages: whatever page docs/ holds is installed in the section its name ends in.
file(GLOB romsieve_manpages CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.[1-9])
foreach(page IN LISTS romsieve_manpages)
  get_filename_component(page_name ${page} NAME)
  string(REGEX REPLACE "^.*\\.([1-9])$" "\\1" section ${page_name})
  romsieve_install_gzipped(${page} ${CMAKE_INSTALL_MANDIR}/man${section} ${page_name}.gz MANPAGE)
endforeach()

romsieve_install_gzipped(${PROJECT_SOURCE_DIR}/CHANGELOG.md ${CMAKE_INSTALL_DOCDIR} changelog.gz)
romsieve_install_gzipped(${PROJECT_SOURCE_DIR}/packaging/debian/changelog ${CMAKE_INSTALL_DOCDIR}
                         changelog.Debian.gz)
# Debian compresses the documents of more than 4 kB; the README is one.
romsieve_install_gzipped(${PROJECT_SOURCE_DIR}/README.md ${CMAKE_INSTALL_DOCDIR} README.md.gz)
add_custom_target(romsieve_install_files ALL DEPENDS ${romsieve_packaging_outputs})

# The copyright file: the header of packaging/debian/copyright.in and, as the text of its
# Expat licence paragraph, the permission notice of LICENSE, each line indented by one space
# and each empty line written as " .".
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/packaging/debian/copyright.in
             ${PROJECT_SOURCE_DIR}/packaging/debian/changelog)
file(READ ${PROJECT_SOURCE_DIR}/LICENSE romsieve_license)
string(FIND "${romsieve_license}" "Permission is hereby granted" notice_start)
if(notice_start LESS 0)
  message(FATAL_ERROR "LICENSE holds no MIT permission notice")
endif()
string(SUBSTRING "${romsieve_license}" ${notice_start} -1 romsieve_notice)
string(STRIP "${romsieve_notice}" romsieve_notice)
string(REGEX REPLACE "\n\n" "\n.\n" romsieve_notice "${romsieve_notice}")
string(REGEX REPLACE "\n" "\n " ROMSIEVE_EXPAT_TEXT " ${romsieve_notice}")
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/copyright.in
               ${romsieve_packaging_dir}/copyright @ONLY NEWLINE_STYLE UNIX)
install(FILES ${romsieve_packaging_dir}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

if(EXISTS ${PROJECT_SOURCE_DIR}/packaging/debian/lintian-overrides)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/lintian-overrides
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME romsieve)
endif()

# romsieve-collection: the script with /bin/bash as its interpreter (Debian's programs name
# it, not env) and the package's version in place of "unreleased".
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${PROJECT_SOURCE_DIR}/scripts/romsieve-collection.sh)
file(READ ${PROJECT_SOURCE_DIR}/scripts/romsieve-collection.sh romsieve_collection)
string(REGEX REPLACE "^#!/usr/bin/env bash\n" "#!/bin/bash\n" romsieve_collection_installed
       "${romsieve_collection}")
string(REPLACE "\nversion=unreleased\n" "\nversion=${PROJECT_VERSION}\n"
       romsieve_collection_installed "${romsieve_collection_installed}")
string(FIND "${romsieve_collection_installed}" "version=${PROJECT_VERSION}" version_at)
if(romsieve_collection_installed STREQUAL romsieve_collection OR version_at LESS 0)
  message(FATAL_ERROR "scripts/romsieve-collection.sh lacks its interpreter line or version=unreleased")
endif()
file(WRITE ${romsieve_packaging_dir}/romsieve-collection "${romsieve_collection_installed}")
install(PROGRAMS ${romsieve_packaging_dir}/romsieve-collection DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/bash-completion/romsieve
              ${PROJECT_SOURCE_DIR}/packaging/bash-completion/romsieve-rgbds
              ${PROJECT_SOURCE_DIR}/packaging/bash-completion/romsieve-collection
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

# The Debian revision is that of the newest entry of the Debian changelog; its upstream part
# has to be the project's version (cpack refuses to build the package otherwise).
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/debian/changelog romsieve_changelog_top LIMIT_COUNT 1)
if(NOT romsieve_changelog_top MATCHES "^romsieve \\(([^)-]+)-([^)]+)\\) ")
  message(FATAL_ERROR "packaging/debian/changelog does not begin with a romsieve entry")
endif()
set(CPACK_ROMSIEVE_CHANGELOG_VERSION ${CMAKE_MATCH_1})
set(romsieve_debian_revision ${CMAKE_MATCH_2})
if(NOT CPACK_ROMSIEVE_CHANGELOG_VERSION STREQUAL PROJECT_VERSION)
  message(WARNING "packaging/debian/changelog begins with version ${CPACK_ROMSIEVE_CHANGELOG_VERSION}, "
                  "the project is ${PROJECT_VERSION}: add an entry for ${PROJECT_VERSION}-1 at its "
                  "top, or the Debian package cannot be built")
endif()

set(CPACK_PACKAGE_NAME romsieve)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the romsieve authors")
set(CPACK_PACKAGE_CONTACT "romsieve maintainers <maintainers@romsieve.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "disassembler for Game Boy cartridge ROM images")
set(CPACK_PACKAGE_DESCRIPTION "romsieve reads a Game Boy cartridge ROM image, follows the program's
control flow from the restart and interrupt vectors and the entry point
(or from a start address), separates code from data and writes an
assembler listing with labels, DB data lines and EQU lines.

The image is read byte by byte and never loaded whole, and all tables
have fixed sizes, so a 16 MiB file needs no more memory than a 32 KB
cartridge. A detailed mode also finds the routines that are reached
only through jump tables.

romsieve-rgbds turns a ROM image into RGBDS sources, one file per bank,
that rebuild it byte for byte, with a Makefile, a symbol file, a map of
the banks as a picture and a check of the cartridge header; names from
symbol files of debuggers and earlier exports carry over.

romsieve-collection disassembles (or exports) every image of a directory
tree, several at a time, and sums up the runs in a table.")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${romsieve_debian_revision})
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The programs are linked statically (ROMSIEVE_STATIC_PROGRAMS): they load no shared library
# and the package depends on none. Otherwise (a sanitizer build) dpkg-shlibdeps (dpkg-dev)
# finds the exact versions of the libraries they need; without it the C library is named
# plainly.
find_program(ROMSIEVE_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(ROMSIEVE_STATIC_PROGRAMS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
elseif(ROMSIEVE_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6")
endif()

# The source release: only the files git tracks, taken from the working tree at packaging
# time by cmake/CPackProjectConfig.cmake (a list of patterns to leave out would go stale).
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_PACKAGE_FILE_NAME romsieve-${PROJECT_VERSION})
set(CPACK_ROMSIEVE_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_ROMSIEVE_SOURCE_STAGE ${PROJECT_BINARY_DIR}/_source_release)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/CPackProjectConfig.cmake)
include(CPack)
