# Writes the manual page of smtpsend from its --help text: cmake -DSMTPSEND=... -DOUT=... -P
execute_process(COMMAND ${SMTPSEND} --help OUTPUT_VARIABLE help RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "smtpsend --help failed")
endif()
string(REPLACE "\\" "\\e" help "${help}")
string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" help "${help}")
file(WRITE ${OUT} ".TH SMTPSEND 1 \"\" \"Tolvane SMTP Control ${VERSION}\" \"User Commands\"
.SH NAME
smtpsend \\- send one message through the Tolvane SMTP control
.SH DESCRIPTION
.nf
${help}.fi
.SH SEE ALSO
The README of the Tolvane SMTP Control.
")
