#include "state/console.h"

#include <cstdarg>

void consoleText(RunState &rs, const char *text) {
    std::fputs(text, rs.console);
}

void consoleLine(RunState &rs, const char *text) {
    std::fputs(text, rs.console);
    std::fputc('\n', rs.console);
}

void consolePrintf(RunState &rs, const char *format, ...) {
    std::va_list args;
    va_start(args, format);
    std::vfprintf(rs.console, format, args);
    va_end(args);
}
