# Writes the header that names the commit the program is built from, run at
# every build so that the name follows the checkout; the header is rewritten
# only when the name changed, so an unchanged tree rebuilds nothing.
# In: SOURCE_DIR, OUTPUT, optionally COMMIT (given when the tree is no git
# checkout, e.g. an unpacked source archive).
if(NOT COMMIT)
  set(COMMIT unknown)
  find_program(GIT git)
  if(GIT)
    execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} rev-parse --short=12 HEAD
      OUTPUT_VARIABLE head RESULT_VARIABLE rc ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(rc EQUAL 0 AND head)
      set(COMMIT ${head})
      # Changes to tracked files make a build no commit describes.
      execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} status --porcelain --untracked-files=no
        OUTPUT_VARIABLE changes RESULT_VARIABLE rc ERROR_QUIET)
      if(NOT rc EQUAL 0 OR changes)
        set(COMMIT "${COMMIT}-modified")
      endif()
    endif()
  endif()
endif()
set(text "// Generated at build time: the commit the program is built from.\n#define CORVANE_BUILD_COMMIT \"${COMMIT}\"\n")
file(WRITE ${OUTPUT}.new "${text}")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different ${OUTPUT}.new ${OUTPUT})
file(REMOVE ${OUTPUT}.new)
