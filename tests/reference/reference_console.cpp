// The console routines as first written: every printf-style text through vfprintf.
#include "reference/reference_console.h"

#include <cstdarg>

void referenceConsoleText(RunState &rs, const char *text) { std::fputs(text, rs.console.stream); }

void referenceConsoleLine(RunState &rs, const char *text) {
    std::fputs(text, rs.console.stream);
    std::fputc('\n', rs.console.stream);
}

void referenceConsolePrintf(RunState &rs, const char *format, ...) {
    std::va_list args;
    va_start(args, format);
    std::vfprintf(rs.console.stream, format, args);
    va_end(args);
}
