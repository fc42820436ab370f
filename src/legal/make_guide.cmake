# Builds the user guide PDF from its groff source.
#
#   cmake -DGROFF=<groff> -DSRC=<user-guide.ms> -DVERSION=<x.y.z> -DOUT=<file.pdf> -P make_guide.cmake
#
# The PDF's creation date is the source's modification time, so the same source gives the
# same bytes (unless SOURCE_DATE_EPOCH says otherwise).
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  file(TIMESTAMP "${SRC}" epoch "%s" UTC)
  set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
endif()
execute_process(
  COMMAND "${GROFF}" -t -k -ms -Tpdf "-dversion=${VERSION}" "${SRC}"
  OUTPUT_FILE "${OUT}.part"
  ERROR_VARIABLE warnings
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  file(REMOVE "${OUT}.part")
  message(FATAL_ERROR "groff could not build the user guide (${rc}): ${warnings}")
endif()
if(warnings)
  message(WARNING "user guide: ${warnings}")
endif()
file(RENAME "${OUT}.part" "${OUT}")
