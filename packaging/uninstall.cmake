# cmake -DMANIFEST=.../install_manifest.txt -P uninstall.cmake: removes the
# files an install put, as its manifest lists them, below DESTDIR when that
# is set (the manifest holds the paths without it), then the directories of
# the program's own that are left empty.
if(NOT EXISTS "${MANIFEST}")
  message(FATAL_ERROR "Nothing to uninstall: ${MANIFEST} is missing (`make install` writes it)")
endif()
file(STRINGS "${MANIFEST}" listed)
set(files)
foreach(f ${listed})
  list(APPEND files "$ENV{DESTDIR}${f}")
endforeach()
set(own_dirs)
foreach(f ${files})
  if(IS_SYMLINK "${f}" OR EXISTS "${f}")
    message(STATUS "Removing ${f}")
    file(REMOVE "${f}")
  else()
    message(STATUS "Already gone: ${f}")
  endif()
  get_filename_component(dir "${f}" DIRECTORY)
  # share/doc/quentox and its examples: made for the program alone.
  while(dir MATCHES "/quentox(/[^/]+)?$")
    list(APPEND own_dirs "${dir}")
    get_filename_component(dir "${dir}" DIRECTORY)
  endwhile()
endforeach()
list(REMOVE_DUPLICATES own_dirs)
# Deepest first.
list(SORT own_dirs)
list(REVERSE own_dirs)
foreach(dir ${own_dirs})
  # rmdir leaves a directory that still holds something.
  execute_process(COMMAND rmdir "${dir}" ERROR_QUIET)
endforeach()
