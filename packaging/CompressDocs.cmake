# Run at the end of installation, after every folder has installed its files:
# compresses the manual pages of this project's programs (zr7v-*, whichever folder
# installed them) and the package's change log, as Debian keeps them. gzip -n
# leaves out the time stamp, so the package comes out the same when built twice.
# Expects ZR7V_MAN_DIR and ZR7V_DOC_DIR, relative to the install prefix.
set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
file(GLOB files "${root}/${ZR7V_MAN_DIR}/man[1-9]/zr7v-*.[1-9]")
if(EXISTS "${root}/${ZR7V_DOC_DIR}/changelog")
  list(APPEND files "${root}/${ZR7V_DOC_DIR}/changelog")
endif()
foreach(file IN LISTS files)
  message(STATUS "Compressing: ${file}")
  execute_process(COMMAND gzip -9nf "${file}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()
