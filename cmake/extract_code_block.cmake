# Writes the fenced code block that follows a marker line of a Markdown
# document to a file, so that what a document shows is what the build
# compiles and the tests load.
#
#   cmake -DDOCUMENT=docs/plugins.md -DMARKER=half_damage.c -DOUTPUT=out.c -P extract_code_block.cmake
#
# The marker is an HTML comment on its own, <!-- file: MARKER -->, followed
# by a fence (a line that begins with ```) before the code. The output is
# rewritten only when its text changes, so unchanged code does not rebuild.

foreach(_required DOCUMENT MARKER OUTPUT)
  if(NOT DEFINED ${_required})
    message(FATAL_ERROR "extract_code_block: ${_required} is not set")
  endif()
endforeach()

file(READ "${DOCUMENT}" _text)
set(_marker "<!-- file: ${MARKER} -->")
string(FIND "${_text}" "${_marker}" _at)
if(_at EQUAL -1)
  message(FATAL_ERROR "extract_code_block: ${DOCUMENT} has no ${_marker}")
endif()
string(SUBSTRING "${_text}" ${_at} -1 _text)

string(FIND "${_text}" "\n```" _fence)
if(_fence EQUAL -1)
  message(FATAL_ERROR "extract_code_block: no code block after ${_marker} in ${DOCUMENT}")
endif()
math(EXPR _fence "${_fence} + 1")
string(SUBSTRING "${_text}" ${_fence} -1 _text)
# The code starts on the line after the opening fence.
string(FIND "${_text}" "\n" _line_end)
math(EXPR _line_end "${_line_end} + 1")
string(SUBSTRING "${_text}" ${_line_end} -1 _text)

string(FIND "${_text}" "\n```" _close)
if(_close EQUAL -1)
  message(FATAL_ERROR "extract_code_block: the code block after ${_marker} in ${DOCUMENT} is not closed")
endif()
math(EXPR _close "${_close} + 1")
string(SUBSTRING "${_text}" 0 ${_close} _code)

if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" _old)
  if(_old STREQUAL _code)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${_code}")
