# Writes the relative addresses of the plug-in's item table and build record, taken from the
# DLL's link map, as JSON beside the DLL: the diagnostics tools add the module's base.
#   cmake -DMAP=MERIDAN32.map -DOUTPUT=MERIDAN32.symbols.json -P plugin_symbols.cmake
file(STRINGS ${MAP} _lines REGEX "__image_base__ = 0x|^[ \t]+0x[0-9a-fA-F]+[ \t]+_?(ItemTable|ItemBuildRecord)[ \t]*$")
set(_base "")
foreach(_line IN LISTS _lines)
  if(_line MATCHES "__image_base__ = (0x[0-9a-fA-F]+)")
    set(_base ${CMAKE_MATCH_1})
  elseif(_line MATCHES "(0x[0-9a-fA-F]+)[ \t]+_?(ItemTable|ItemBuildRecord)")
    set(_addr_${CMAKE_MATCH_2} ${CMAKE_MATCH_1})
  endif()
endforeach()
if(_base STREQUAL "" OR NOT DEFINED _addr_ItemTable OR NOT DEFINED _addr_ItemBuildRecord)
  message(FATAL_ERROR "${MAP} does not give the image base, ItemTable and ItemBuildRecord")
endif()
math(EXPR _table "${_addr_ItemTable} - ${_base}")
math(EXPR _record "${_addr_ItemBuildRecord} - ${_base}")
file(WRITE ${OUTPUT} "{\"ItemTable\": ${_table}, \"ItemBuildRecord\": ${_record}}\n")
