# Writes veltrane-plan's manual page from its own --help text, so that the two never differ:
# the usage line is the synopsis, the rest the description, kept as printed.
# Run as: cmake -DPROGRAM=... -DVERSION=... -DOUTPUT=<page>.1 -DGZIP=... -P man_page.cmake
foreach(variable PROGRAM VERSION OUTPUT GZIP)
  if(NOT ${variable})
    message(FATAL_ERROR "${variable} is not set")
  endif()
endforeach()
execute_process(COMMAND ${PROGRAM} --help RESULT_VARIABLE failed OUTPUT_VARIABLE help)
if(failed)
  message(FATAL_ERROR "${PROGRAM} --help failed (${failed})")
endif()
# roff: a backslash is written \e, and a line that begins with a period or an apostrophe would
# be a request, so it starts with the zero-width \&.
string(REPLACE "\\" "\\e" help "${help}")
string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" help "${help}")
string(REGEX MATCH "^Usage: [^\n]*" usage "${help}")
string(REGEX REPLACE "^Usage: [^\n]*\n+" "" description "${help}")
string(REGEX REPLACE "^Usage: " "" usage "${usage}")
string(REPLACE "-" "\\-" usage "${usage}")
file(WRITE ${OUTPUT}
  ".TH VELTRANE-PLAN 1 \"\" \"veltrane-plan ${VERSION}\" \"User Commands\"\n"
  ".SH NAME\n"
  "veltrane-plan \\- time a multi-joint path with the ICSP planner and check its limits\n"
  ".SH SYNOPSIS\n"
  "${usage}\n"
  ".SH DESCRIPTION\n"
  ".nf\n"
  "${description}"
  ".fi\n")
execute_process(COMMAND ${GZIP} -9nf ${OUTPUT} RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "gzip could not compress ${OUTPUT}")
endif()
