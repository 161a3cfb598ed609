# Writes a man page from a program's --help, so the page never says other
# than the program:
#   cmake -DPROGRAM=path -DNAME=formula-check -DVERSION=1.0.0 -DOUT=file.1 -P FtokManPage.cmake
# The first line of the help is the synopsis, the next paragraph the
# description's first sentence and summary, and the whole help the body, as
# the program lays it out.
execute_process(COMMAND ${PROGRAM} --help OUTPUT_VARIABLE help RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR help STREQUAL "")
  message(FATAL_ERROR "${PROGRAM} --help gave status ${status}")
endif()

# roff: a backslash is \e; a line that starts with "." or "'" would be a
# request, so it starts with \& instead.
string(REPLACE "\\" "\\e" body "${help}")
string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" body "${body}")
string(REGEX REPLACE "\n+$" "" body "${body}")

# The summary: the first paragraph after the usage lines, to its first
# full stop or colon.
string(REPLACE ";" "," text "${help}")
string(REPLACE "\n" ";" lines "${text}")
set(paragraph "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([Uu]sage:| )" AND paragraph STREQUAL "")
    continue()
  endif()
  if(line STREQUAL "")
    if(NOT paragraph STREQUAL "")
      break()
    endif()
    continue()
  endif()
  string(APPEND paragraph " ${line}")
endforeach()
string(REGEX REPLACE "^ +" "" summary "${paragraph}")
string(REGEX REPLACE "(:|\\. ).*" "" summary "${summary}")
string(REGEX REPLACE "[.:]$" "" summary "${summary}")
string(REPLACE "\\" "\\e" summary "${summary}")

string(TOUPPER "${NAME}" title)
file(WRITE "${OUT}" ".TH ${title} 1 \"\" \"${NAME} ${VERSION}\" \"User Commands\"
.SH NAME
${NAME} \\- ${summary}
.SH DESCRIPTION
.nf
${body}
.fi
")
