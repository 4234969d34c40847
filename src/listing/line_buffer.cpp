#include "listing/line_buffer.h"

int writeRuleLine(RunState &rs) {
    appendChar(rs, ';');
    for (int i = 0; i < 70; ++i) {
        appendChar(rs, '-');
    }
    return endLine(rs);
}
