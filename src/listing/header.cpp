#include "listing/header.h"

#include "listing/line_buffer.h"

// Appends the input name: up to its first zero byte, at most the 13 characters of the
// field (a full field has no terminator).
static void appendInputName(RunState &rs) {
    for (int i = 0; i < NAME_FIELD && rs.inputName[i] != '\0'; ++i) {
        appendChar(rs, rs.inputName[i]);
    }
}

int writeTitleBlock(RunState &rs) {
    if (!writeRuleLine(rs)) {
        return 0;
    }
    appendChar(rs, ';');
    if (!endLine(rs)) {
        return 0;
    }
    appendText(rs, ";\t\t\t**  ");
    appendInputName(rs);
    appendText(rs, "  **");
    if (!endLine(rs)) {
        return 0;
    }
    appendChar(rs, ';');
    if (!endLine(rs)) {
        return 0;
    }
    if (!writeRuleLine(rs)) {
        return 0;
    }
    return endLine(rs);
}

int writeOriginLines(RunState &rs) {
    // The listing starts at the file's first byte: an ORG for any address above 0.
    if (rs.offsetAddress == rs.startAddress && rs.offsetAddress > 0) {
        appendText(rs, "\tORG  ");
        writeHex16(rs, '0', static_cast<uint16_t>(rs.offsetAddress), 'H');
        if (!endLine(rs)) {
            return 0;
        }
    }
    // The listing starts inside the file: the start address as a comment.
    if (rs.startAddress > rs.offsetAddress && rs.startAddress > 0) {
        appendText(rs, ";start_addles\t\t");
        writeHex16(rs, '0', static_cast<uint16_t>(rs.startAddress), 'H');
        if (!endLine(rs)) {
            return 0;
        }
    }
    return endLine(rs);
}
