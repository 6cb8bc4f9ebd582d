# Writes the manual page of smtpsend from packaging/smtpsend.1.in and its gzip -9n'd copy:
#   cmake -DSMTPSEND=... -DIN=smtpsend.1.in -DOUT=smtpsend.1 -DVERSION=... -DGZIP=gzip -P ManPage.cmake
# and warns when the options the page describes (its .TP tags) are not those that
# smtpsend --help lists.
execute_process(COMMAND ${SMTPSEND} --help OUTPUT_VARIABLE help RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "smtpsend --help failed")
endif()
configure_file(${IN} ${OUT} @ONLY)

string(REGEX MATCHALL "(^|[ |[])--[a-z][-a-z0-9]*" help_options "${help}")
list(TRANSFORM help_options REPLACE "[ |[]" "")
file(STRINGS ${OUT} lines)
set(page_options)
set(tag FALSE)
foreach(line IN LISTS lines)
  if(tag)
    string(REGEX MATCHALL "\\\\-\\\\-[a-z]([a-z0-9]|\\\\-)*" found "${line}")
    list(TRANSFORM found REPLACE "\\\\-" "-")
    list(APPEND page_options ${found})
  endif()
  string(COMPARE EQUAL "${line}" ".TP" tag)
endforeach()
list(REMOVE_DUPLICATES help_options)
list(REMOVE_DUPLICATES page_options)
# --help need not list itself.
list(REMOVE_ITEM help_options --help)
list(REMOVE_ITEM page_options --help)
set(undocumented ${help_options})
list(REMOVE_ITEM undocumented ${page_options})
set(unknown ${page_options})
list(REMOVE_ITEM unknown ${help_options})
if(undocumented OR unknown)
  message(WARNING "packaging/smtpsend.1.in is out of step with smtpsend --help: "
                  "not described: ${undocumented}; not in --help: ${unknown}")
endif()

if(GZIP)
  execute_process(COMMAND ${GZIP} -9nc ${OUT} OUTPUT_FILE ${OUT}.gz RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "gzip ${OUT} failed")
  endif()
endif()
