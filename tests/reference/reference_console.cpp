// The console routines as first written: every printf-style text through vfprintf.
#include "reference/reference_console.h"

#include <cstdarg>

void referenceConsoleText(ConsoleState &console, const char *text) {
    std::fputs(text, console.stream);
}

void referenceConsoleLine(ConsoleState &console, const char *text) {
    std::fputs(text, console.stream);
    std::fputc('\n', console.stream);
}

void referenceConsolePrintf(ConsoleState &console, const char *format, ...) {
    std::va_list args;
    va_start(args, format);
    std::vfprintf(console.stream, format, args);
    va_end(args);
}
