# cmake -P: puts the page's HTML, CSS and JavaScript into one C++ header, the
# page cut in two where the records go. The Content-Security-Policy of the
# page names its one style and its one script by their SHA-256 hashes, so the
# hashes are taken here, from exactly the bytes that are embedded.
# Variables: PAGE_DIR (report.html, report.css, report.js), OUT, VERSION.

cmake_minimum_required(VERSION 3.25)

function(read_text file out)
  file(READ ${file} text)
  # The same bytes, and so the same hashes, from a checkout with CRLF lines.
  string(REPLACE "\r\n" "\n" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# CSP wants the digest's bytes in base64, CMake gives them in hexadecimal.
function(sha256_base64 text out)
  string(SHA256 hex "${text}")
  set(alphabet "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")
  set(result "")
  string(LENGTH "${hex}" length)
  set(i 0)
  while(i LESS length)
    string(SUBSTRING "${hex}" ${i} 6 group)
    string(LENGTH "${group}" digits)  # 6, or 4 for the last two bytes of 32
    math(EXPR value "0x${group}" OUTPUT_FORMAT DECIMAL)
    if(digits EQUAL 4)
      math(EXPR value "${value} << 8")
    endif()
    foreach(shift 18 12 6 0)
      if(digits EQUAL 4 AND shift EQUAL 0)
        string(APPEND result "=")
      else()
        math(EXPR index "(${value} >> ${shift}) & 63")
        string(SUBSTRING "${alphabet}" ${index} 1 char)
        string(APPEND result "${char}")
      endif()
    endforeach()
    math(EXPR i "${i} + 6")
  endwhile()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# A C++ array of the text's bytes: no literal's length limit or escaping.
function(bytes_array text name out)
  set(file ${OUT}.${name}.tmp)
  file(WRITE ${file} "${text}")
  file(READ ${file} hex HEX)
  file(REMOVE ${file})
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(REGEX REPLACE "(('\\\\x..',){24})" "\\1\n" bytes "${bytes}")
  string(LENGTH "${text}" size)
  set(${out} "inline constexpr char k${name}Bytes[] = {\n${bytes}};\ninline constexpr std::string_view k${name}{k${name}Bytes, ${size}};\n" PARENT_SCOPE)
endfunction()

read_text(${PAGE_DIR}/report.html html)
read_text(${PAGE_DIR}/report.css css)
read_text(${PAGE_DIR}/report.js js)
sha256_base64("${css}" css_hash)
sha256_base64("${js}" js_hash)
set(csp "default-src 'none'; style-src 'sha256-${css_hash}'; script-src 'sha256-${js_hash}'; base-uri 'none'; form-action 'none'")

string(REPLACE "@CSP@" "${csp}" html "${html}")
string(REPLACE "@VERSION@" "${VERSION}" html "${html}")
string(REPLACE "@STYLE@" "${css}" html "${html}")
string(REPLACE "@SCRIPT@" "${js}" html "${html}")
string(FIND "${html}" "@RECORDS@" at)
if(at EQUAL -1)
  message(FATAL_ERROR "report.html has no @RECORDS@")
endif()
string(SUBSTRING "${html}" 0 ${at} head)
math(EXPR tail_at "${at} + 9")
string(SUBSTRING "${html}" ${tail_at} -1 tail)

bytes_array("${head}" PageHead head_array)
bytes_array("${tail}" PageTail tail_array)
set(header "// Made by EmbedPage.cmake from src/html/page/: do not edit.\n#pragma once\n#include <string_view>\nnamespace kestrune::html_page {\n${head_array}${tail_array}}\n")
# Written only when changed, so that an unchanged page rebuilds nothing.
if(EXISTS ${OUT})
  file(READ ${OUT} old)
endif()
if(NOT "${old}" STREQUAL "${header}")
  file(WRITE ${OUT} "${header}")
endif()
