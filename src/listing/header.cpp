#include "listing/header.h"

#include "listing/line_buffer.h"

namespace {

struct HeaderLabel {
    uint16_t address;
    const char *text;  // the TABs in front and the closing space included; all are written
};

// Comments for the vectors and the cartridge header, in header mode only. The texts from
// Cartridge Type to Complement check follow the short data lines of single header bytes: one
// more TAB lines them up.
// clang-format off
constexpr HeaderLabel HEADER_LABELS[] = {
    {0x0000, "\tRST_00 "},             {0x0008, "\tRST_08 "},
    {0x0010, "\tRST_10 "},             {0x0018, "\tRST_18 "},
    {0x0020, "\tRST_20 "},             {0x0028, "\tRST_28 "},
    {0x0030, "\tRST_30 "},             {0x0038, "\tRST_38 "},
    {0x0040, "\tirq_VBlank "},         {0x0048, "\tirq_LCDC "},
    {0x0050, "\tirq_Timer "},          {0x0058, "\tirq_Serial "},
    {0x0060, "\tirq_HiLo "},           {0x0100, "\tPrgoram Start "},
    {0x0104, "\tNintendo char "},      {0x0134, "\tGame Titlo "},
    {0x0144, "\t----- "},              {0x0147, "\t\tCartridge Type "},
    {0x0148, "\t\tROM size "},         {0x0149, "\t\tRAM size "},
    {0x014A, "\t\tVersion number "},   {0x014B, "\t\tComplement check "},
    {0x014C, "\tchecksum "},           {0x014E, "\tManufacturer code "},
};
// clang-format on
static_assert(sizeof HEADER_LABELS / sizeof HEADER_LABELS[0] == 24);
static_assert(HEADER_LABELS[23].address < HEADER_END);

}  // namespace

const char *headerCommentText(int32_t address) {
    for (const HeaderLabel &row : HEADER_LABELS) {
        if (row.address == address) {
            return row.text;
        }
    }
    return nullptr;
}

// Appends the input name: up to its first zero byte, at most the 13 characters of the
// field (a full field has no terminator).
static void appendInputName(const Settings &settings, ListingState &listing) {
    for (int i = 0; i < NAME_FIELD && settings.inputName[i] != '\0'; ++i) {
        appendChar(listing, settings.inputName[i]);
    }
}

int writeTitleBlock(const Settings &settings, ListingState &listing, ConsoleState &console) {
    if (!writeRuleLine(listing, console)) {
        return 0;
    }
    appendChar(listing, ';');
    if (!endLine(listing, console)) {
        return 0;
    }
    appendText(listing, ";\t\t\t**  ");
    appendInputName(settings, listing);
    appendText(listing, "  **");
    if (!endLine(listing, console)) {
        return 0;
    }
    appendChar(listing, ';');
    if (!endLine(listing, console)) {
        return 0;
    }
    if (!writeRuleLine(listing, console)) {
        return 0;
    }
    return endLine(listing, console);
}

int writeOriginLines(const Settings &settings, ListingState &listing, ConsoleState &console) {
    // The listing starts at the file's first byte: an ORG for any address above 0.
    if (settings.offsetAddress == settings.startAddress && settings.offsetAddress > 0) {
        appendText(listing, "\tORG  ");
        writeHex16(listing, '0', static_cast<uint16_t>(settings.offsetAddress), 'H');
        if (!endLine(listing, console)) {
            return 0;
        }
    }
    // The listing starts inside the file: the start address as a comment.
    if (settings.startAddress > settings.offsetAddress && settings.startAddress > 0) {
        appendText(listing, ";start_addles\t\t");
        writeHex16(listing, '0', static_cast<uint16_t>(settings.startAddress), 'H');
        if (!endLine(listing, console)) {
            return 0;
        }
    }
    return endLine(listing, console);
}
