# CPack pre-build script: removes the debug sections from the static archives in the staging
# folder (CPack splits the debug symbols of ELF files, not of archives), as Debian does.
file(GLOB_RECURSE archives "${CPACK_TEMPORARY_DIRECTORY}/*.a")
foreach(archive IN LISTS archives)
  execute_process(COMMAND "${CPACK_SMTP_OBJCOPY}" --strip-debug "${archive}" RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "objcopy --strip-debug ${archive} failed: ${result}")
  endif()
endforeach()
