# Writes the .def file IN to OUT without stdcall decorations (GetPortVal@12 -> GetPortVal), for
# the 64-bit import libraries.
file(READ ${IN} _text)
string(REGEX REPLACE "@[0-9]+" "" _text "${_text}")
file(WRITE ${OUT}.tmp "${_text}")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
