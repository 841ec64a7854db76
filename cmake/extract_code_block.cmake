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

# Where the next fence line begins in text; a fatal error naming `missing` when there is none.
function(_next_fence text missing out)
  string(FIND "${text}" "\n```" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "extract_code_block: ${missing} (${_marker} in ${DOCUMENT})")
  endif()
  math(EXPR at "${at} + 1")
  set(${out} ${at} PARENT_SCOPE)
endfunction()

_next_fence("${_text}" "no code block follows" _fence)
string(SUBSTRING "${_text}" ${_fence} -1 _text)
# The code starts on the line after the opening fence.
string(FIND "${_text}" "\n" _line_end)
math(EXPR _line_end "${_line_end} + 1")
string(SUBSTRING "${_text}" ${_line_end} -1 _text)
_next_fence("${_text}" "the code block is not closed" _close)
string(SUBSTRING "${_text}" 0 ${_close} _code)

if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" _old)
  if(_old STREQUAL _code)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${_code}")
