# cmake -DSIGNED=signed.xpi -DBUILT=webext/firefox -DWORK=dir -DOUT=copy.xpi -P check-signed-xpi.cmake
# Refuses a signed XPI whose extension files differ from the ones this build
# made (another allow-list, version or script), then copies it to OUT.
get_filename_component(SIGNED ${SIGNED} ABSOLUTE)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${SIGNED} WORKING_DIRECTORY ${WORK}
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${SIGNED}: not a readable XPI")
endif()
if(NOT EXISTS ${WORK}/META-INF/mozilla.rsa AND NOT EXISTS ${WORK}/META-INF/cose.sig)
  message(FATAL_ERROR "${SIGNED}: not signed by Mozilla (no META-INF signature)")
endif()
file(GLOB built RELATIVE ${BUILT} ${BUILT}/*)
foreach(f ${built})
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${BUILT}/${f} ${WORK}/${f}
    RESULT_VARIABLE differs)
  if(differs)
    message(FATAL_ERROR "${SIGNED}: ${f} is not the one this build made; sign this build's XPI")
  endif()
endforeach()
file(COPY_FILE ${SIGNED} ${OUT})
