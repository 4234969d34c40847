# Read by cpack once per package it makes, when it makes it (CPACK_PROJECT_CONFIG_FILE).

if(CPACK_GENERATOR STREQUAL "DEB"
   AND NOT CPACK_ROMSIEVE_CHANGELOG_VERSION STREQUAL CPACK_PACKAGE_VERSION)
  message(FATAL_ERROR
    "packaging/debian/changelog begins with version ${CPACK_ROMSIEVE_CHANGELOG_VERSION}, the "
    "project is ${CPACK_PACKAGE_VERSION}: add an entry for ${CPACK_PACKAGE_VERSION}-1 at its top")
endif()

# The source package (only its configuration names directories to copy): the files git
# tracks, as the working tree has them, are copied into a fresh stage and the package is made
# of the stage alone, so no build tree, cache or file that git ignores gets in.
if(CPACK_INSTALLED_DIRECTORIES)
  set(source ${CPACK_ROMSIEVE_SOURCE_DIR})
  set(stage ${CPACK_ROMSIEVE_SOURCE_STAGE})
  find_program(ROMSIEVE_GIT git)
  if(ROMSIEVE_GIT)
    execute_process(COMMAND ${ROMSIEVE_GIT} -C ${source} rev-parse --show-toplevel
                    OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
  # A tree that is not a checkout of its own (an unpacked release, or a copy inside some
  # other repository) has no list of what belongs to it.
  if(top)
    file(REAL_PATH "${top}" top)
  endif()
  file(REAL_PATH "${source}" source_real)
  if(NOT top STREQUAL source_real)
    message(FATAL_ERROR "${source} is not a git checkout: a source release is made from one")
  endif()

  file(REMOVE_RECURSE ${stage})
  file(MAKE_DIRECTORY ${stage})
  # A tracked file deleted in the working tree is left out (tar only warns about it).
  execute_process(
    COMMAND ${ROMSIEVE_GIT} -C ${source} ls-files -z
    COMMAND tar -C ${source} --null --no-recursion --ignore-failed-read -T - -cf -
    COMMAND tar -C ${stage} -xf -
    RESULTS_VARIABLE results)
  foreach(result IN LISTS results)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "copying the tracked files of ${source} failed: ${results}")
    endif()
  endforeach()
  set(CPACK_INSTALLED_DIRECTORIES "${stage};/")
endif()
