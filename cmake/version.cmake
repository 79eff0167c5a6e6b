# Writes the version source of the command-line convention (platform/base/src/cli.cpp): the project's version and
# the commit the source was built from. Run at every build by the zv_version target; the file is rewritten only
# when its text changes, so an unchanged commit rebuilds nothing.
#   cmake -DSOURCE=<source dir> -DVERSION=<x.y> -DOUT=<file> -P version.cmake
execute_process(COMMAND git -C "${SOURCE}" rev-parse --short=12 HEAD
                OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR commit STREQUAL "")
  set(commit "unknown")
else()
  execute_process(COMMAND git -C "${SOURCE}" status --porcelain --untracked-files=no
                  OUTPUT_VARIABLE changes OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT changes STREQUAL "")
    string(APPEND commit "-modified")
  endif()
endif()
set(text "// Written by cmake/version.cmake at build time.\nextern \"C\" [[gnu::visibility(\"hidden\")]] const char zv_build_version[];\nextern \"C\" [[gnu::visibility(\"hidden\")]] const char zv_build_commit[];\nconst char zv_build_version[] = \"${VERSION}\";\nconst char zv_build_commit[] = \"${commit}\";\n")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
else()
  set(old "")
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUT}" "${text}")
endif()
