# Run by cpack once the files are installed into its staging folder and before it packs them
# (CPACK_PRE_BUILD_SCRIPTS), for the Debian package only:
#  - the ELF files lose the .comment and .note sections, as Debian's dh_strip leaves them
#    (CPack's strip keeps them);
#  - the package's Depends come from dpkg-shlibdeps over those files. CPack's own
#    CPACK_DEBIAN_PACKAGE_SHLIBDEPS does the same, but then also writes a postinst and a
#    postrm that run ldconfig for any library below /usr/lib, private folders included;
#    ld.so never looks into /usr/lib/quorvane, so there is nothing for them to do.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

file(GLOB_RECURSE files LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*")
set(elf_files "")
foreach(f IN LISTS files)
  if(NOT IS_SYMLINK "${f}")
    file(READ "${f}" magic LIMIT 4 HEX)
    if(magic STREQUAL "7f454c46")
      list(APPEND elf_files "${f}")
    endif()
  endif()
endforeach()
if(NOT elf_files)
  return()
endif()

if(CPACK_QUORVANE_STRIP)
  foreach(f IN LISTS elf_files)
    execute_process(COMMAND ${CPACK_QUORVANE_STRIP} --remove-section=.comment
                            --remove-section=.note "${f}"
      RESULT_VARIABLE status ERROR_VARIABLE err)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "strip ${f} failed (${status}): ${err}")
    endif()
  endforeach()
endif()

find_program(QUORVANE_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(NOT QUORVANE_DPKG_SHLIBDEPS)
  message(FATAL_ERROR "dpkg-shlibdeps (package dpkg-dev) is needed to make the Debian package")
endif()
# dpkg-shlibdeps wants to be run from a source package's top folder.
set(work "${CPACK_TOPLEVEL_DIRECTORY}/shlibdeps")
file(REMOVE_RECURSE "${work}")
file(MAKE_DIRECTORY "${work}/debian")
file(WRITE "${work}/debian/control" "")
execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C ${QUORVANE_DPKG_SHLIBDEPS} -O ${elf_files}
  WORKING_DIRECTORY "${work}"
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status
  OUTPUT_STRIP_TRAILING_WHITESPACE)
file(REMOVE_RECURSE "${work}")
if(NOT status EQUAL 0 OR NOT out MATCHES "^shlibs:Depends=")
  message(FATAL_ERROR "dpkg-shlibdeps failed (${status}): ${err}")
endif()
string(REGEX REPLACE "^shlibs:Depends=" "" shlibs "${out}")
if(CPACK_DEBIAN_PACKAGE_DEPENDS)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${shlibs}, ${CPACK_DEBIAN_PACKAGE_DEPENDS}")
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${shlibs}")
endif()
