# The text settings Designer is told to keep untranslated, made from the list of settings:
# Designer stores them as <string notr="true">, which uic sets in setupUi() and
# lupdate leaves out, so retranslateUi() never resets them. Translatable are only the texts
# a reader of the message reads as prose; every other text (server, addresses, user, paths,
# header names and values, DNS names, charsets, content types) is a value, never translated.
set(SMTP_DESIGNER_TRANSLATABLE MessageSubject MessageText MessageStyledText SenderName)
set(SMTP_DESIGNER_MULTILINE ExtraHeaders)

# Writes component/designer/UntranslatedTexts.inc under SMTP_GENERATED_DIR: the block of the
# plugin's domXml that names them, as a string literal. Its element names are Designer's own.
function(smtp_write_untranslated_texts)
  get_property(names GLOBAL PROPERTY SMTP_SETTINGS)
  foreach(name ${SMTP_DESIGNER_TRANSLATABLE} ${SMTP_DESIGNER_MULTILINE})
    if(NOT name IN_LIST names)
      message(FATAL_ERROR "Designer text setting ${name}: no such setting")
    endif()
  endforeach()
  # Designer's own element names: the block of property settings, and its entry for a string.
  set(entry "propertyspec")
  string(APPEND entry "ification")
  set(block "${entry}s")
  set(entry "string${entry}")
  set(code "// Made by CMake from control/SettingList.cmake (component/designer/UntranslatedTexts.cmake).\n")
  smtp_append_line(code "\"   <${block}>\\n\"")
  foreach(name ${names})
    smtp_setting_columns(${name})
    if(type MATCHES "^(flag|number)$" OR secret OR name IN_LIST SMTP_DESIGNER_TRANSLATABLE)
      continue()
    endif()
    set(kind singleline)
    if(name IN_LIST SMTP_DESIGNER_MULTILINE)
      set(kind multiline)
    endif()
    smtp_append_line(code "\"    <${entry} name=\\\"${name}\\\" notr=\\\"true\\\" type=\\\"${kind}\\\"/>\\n\"")
  endforeach()
  smtp_append_line(code "\"   </${block}>\\n\"")
  smtp_write_generated(${SMTP_GENERATED_DIR}/component/designer/UntranslatedTexts.inc "${code}")
endfunction()
