# cmake -DPAGE=IN -DOUTPUT=OUT -DSOURCE="romsieve 1.0.0" -P ManPage.cmake
# Copies the manual page IN to OUT with the source field of its .TH line (the fourth, shown
# in the page's footer) set to SOURCE, so an installed page names the version it came with.
file(READ "${PAGE}" text)
set(field "(\"[^\"\n]*\"|[^ \t\n]+)")
set(th_line "(^|\n)(\\.TH[ \t]+${field}[ \t]+${field}[ \t]+${field})[ \t]+${field}")
if(NOT text MATCHES "${th_line}")
  message(FATAL_ERROR "${PAGE}: no .TH line with a source field")
endif()
string(REGEX REPLACE "${th_line}" "\\1\\2 \"${SOURCE}\"" text "${text}")
file(WRITE "${OUTPUT}" "${text}")
