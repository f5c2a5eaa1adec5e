# Run at the end of an install: writes the list of every file it put, this
# list included, to PREFIX/PLINKOR_RECORD (share/plinkor/installed-files),
# so that scripts/uninstall removes exactly those, whichever build tree did
# the install. Paths are as installed, without a staging DESTDIR.
set(record "${CMAKE_INSTALL_PREFIX}/${PLINKOR_RECORD}")
set(files "")
foreach(file IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
  if(DEFINED ENV{DESTDIR} AND NOT "$ENV{DESTDIR}" STREQUAL "")
    string(LENGTH "$ENV{DESTDIR}" staged)
    string(SUBSTRING "${file}" 0 ${staged} head)
    if(head STREQUAL "$ENV{DESTDIR}")
      string(SUBSTRING "${file}" ${staged} -1 file)
    endif()
  endif()
  string(APPEND files "${file}\n")
endforeach()
string(APPEND files "${record}\n")
message(STATUS "Installing: $ENV{DESTDIR}${record}")
file(WRITE "$ENV{DESTDIR}${record}" "${files}")
