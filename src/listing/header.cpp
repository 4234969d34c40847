#include "listing/header.h"

#include "listing/line_buffer.h"
#include "state/cartridge.h"

namespace {

struct HeaderLabel {
    uint16_t address;
    const char *text;  // closing space included; it is written too
};

// Comments for the vectors and the cartridge header, in header mode only.
constexpr HeaderLabel HEADER_LABELS[] = {
    {0x0000, "RST_00 "},         {0x0008, "RST_08 "},
    {0x0010, "RST_10 "},         {0x0018, "RST_18 "},
    {0x0020, "RST_20 "},         {0x0028, "RST_28 "},
    {0x0030, "RST_30 "},         {0x0038, "RST_38 "},
    {0x0040, "irq_VBlank "},     {0x0048, "irq_LCDC "},
    {0x0050, "irq_Timer "},      {0x0058, "irq_Serial "},
    {0x0060, "irq_HiLo "},       {0x0100, "Prgoram Start "},
    {0x0104, "Nintendo char "},  {0x0134, "Game Titlo "},
    {0x0144, "----- "},          {0x0147, "Cartridge Type "},
    {0x0148, "ROM size "},       {0x0149, "RAM size "},
    {0x014A, "Version number "}, {0x014B, "Complement check "},
    {0x014C, "checksum "},       {0x014E, "Manufacturer code "},
};
static_assert(sizeof HEADER_LABELS / sizeof HEADER_LABELS[0] == 24);
static_assert(HEADER_LABELS[23].address < HEADER_END);

}  // namespace

int headerComment(LineWriter &line, const RunState &rs, int32_t address) {
    if (rs.headerMode == 0 || address >= HEADER_END) {
        return 0;
    }
    for (const HeaderLabel &row : HEADER_LABELS) {
        if (row.address == address) {
            // The texts from Cartridge Type to Complement check follow the short data
            // lines of single header bytes: one more TAB lines them up.
            if (address >= 0x0147 && address <= 0x014B) {
                line.put('\t');
            }
            line.put('\t');
            line.text(row.text);
            return 1;
        }
    }
    return 0;
}

int writeHeaderComment(RunState &rs, int32_t address) {
    LineWriter line(rs);
    return headerComment(line, rs, address);
}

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
