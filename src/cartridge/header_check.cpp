/*
 * Judges a Game Boy cartridge header against the image that carries it and reports, field by
 * field, what is stored, what it means and, where it is wrong, what should stand there.
 * checkHeader rejects an image too short to hold a header, then has a Checker run one method per
 * topic; these append to the fields of a shared HeaderCheck in report order. The wrong ones are
 * counted only after that, and headerSummary turns the result into one line. The tables and the
 * size and checksum functions below serve the checks and can also be called on their own. The
 * image is only read.
 */
#include "cartridge/header_check.h"
#include "state/hex.h"

#include <algorithm>
#include <cstdio>

const uint8_t BOOT_LOGO[48] = {
    0xCE, 0xED, 0x66, 0x66, 0xCC, 0x0D, 0x00, 0x0B, 0x03, 0x73, 0x00, 0x83, 0x00, 0x0C, 0x00, 0x0D,
    0x00, 0x08, 0x11, 0x1F, 0x88, 0x89, 0x00, 0x0E, 0xDC, 0xCC, 0x6E, 0xE6, 0xDD, 0xDD, 0xD9, 0x99,
    0xBB, 0xBB, 0x67, 0x63, 0x6E, 0x0E, 0xEC, 0xCC, 0xDD, 0xDC, 0x99, 0x9F, 0xBB, 0xB9, 0x33, 0x3E,
};

namespace {

// Walks HEADER_FIELDS at compile time for the static_assert below. A gap, an overlap or a field
// out of order makes an address differ from the end of the field before it, and the last
// comparison catches a table that stops early or runs too far. HEADER_LAYOUT_END is therefore
// exclusive.
constexpr bool fieldsFollowOneAnother() {
    uint16_t next = HEADER_LAYOUT_START;
    for (const HeaderLayoutField &field : HEADER_FIELDS) {
        if (field.address != next) {
            return false;
        }
        next = static_cast<uint16_t>(next + field.length);
    }
    return next == HEADER_LAYOUT_END;
}

// Whether the RAM size byte has to give a size: Needed and None are checked, Unchecked
// types (RAM of their own kind, or a size the byte does not say) are not.
enum class RamRule : uint8_t { None, Needed, Unchecked };

// The public CartridgeType together with the two limits only the checks need. findCartridgeType
// hands out the address of the type member, so rows have to stay in storage that lives as long as
// the program.
struct TypeRow {
    CartridgeType type;
    RamRule ram;
    long maxRom;  // bytes of ROM the mapper can switch through; 0: not checked
};

constexpr long KB = 1024;
constexpr long MB = 1024 * KB;

// The first row with a matching code wins, so a code may stand here only once. The RamRule decides
// what ramSize accepts: the MBC2 rows say None because the header has to give 00H for them,
// although that controller has RAM of its own.
const TypeRow TYPES[] = {
    {{0x00, "ROM ONLY", Mapper::None, false}, RamRule::None, 32 * KB},
    {{0x01, "MBC1", Mapper::Mbc1, false}, RamRule::None, 2 * MB},
    {{0x02, "MBC1+RAM", Mapper::Mbc1, true}, RamRule::Needed, 2 * MB},
    {{0x03, "MBC1+RAM+BATTERY", Mapper::Mbc1, true}, RamRule::Needed, 2 * MB},
    {{0x05, "MBC2", Mapper::Mbc2, false}, RamRule::None, 256 * KB},
    {{0x06, "MBC2+BATTERY", Mapper::Mbc2, false}, RamRule::None, 256 * KB},
    {{0x08, "ROM+RAM", Mapper::None, true}, RamRule::Needed, 32 * KB},
    {{0x09, "ROM+RAM+BATTERY", Mapper::None, true}, RamRule::Needed, 32 * KB},
    {{0x0B, "MMM01", Mapper::Other, false}, RamRule::None, 0},
    {{0x0C, "MMM01+RAM", Mapper::Other, true}, RamRule::Needed, 0},
    {{0x0D, "MMM01+RAM+BATTERY", Mapper::Other, true}, RamRule::Needed, 0},
    {{0x0F, "MBC3+TIMER+BATTERY", Mapper::Mbc3, false}, RamRule::None, 4 * MB},
    {{0x10, "MBC3+TIMER+RAM+BATTERY", Mapper::Mbc3, true}, RamRule::Needed, 4 * MB},
    {{0x11, "MBC3", Mapper::Mbc3, false}, RamRule::None, 4 * MB},
    {{0x12, "MBC3+RAM", Mapper::Mbc3, true}, RamRule::Needed, 4 * MB},
    {{0x13, "MBC3+RAM+BATTERY", Mapper::Mbc3, true}, RamRule::Needed, 4 * MB},
    {{0x19, "MBC5", Mapper::Mbc5, false}, RamRule::None, 8 * MB},
    {{0x1A, "MBC5+RAM", Mapper::Mbc5, true}, RamRule::Needed, 8 * MB},
    {{0x1B, "MBC5+RAM+BATTERY", Mapper::Mbc5, true}, RamRule::Needed, 8 * MB},
    {{0x1C, "MBC5+RUMBLE", Mapper::Mbc5, false}, RamRule::None, 8 * MB},
    {{0x1D, "MBC5+RUMBLE+RAM", Mapper::Mbc5, true}, RamRule::Needed, 8 * MB},
    {{0x1E, "MBC5+RUMBLE+RAM+BATTERY", Mapper::Mbc5, true}, RamRule::Needed, 8 * MB},
    {{0x20, "MBC6", Mapper::Unknown, true}, RamRule::Unchecked, 0},
    {{0x22, "MBC7+SENSOR+RUMBLE+RAM+BATTERY", Mapper::Other, true}, RamRule::Unchecked, 0},
    {{0xFC, "POCKET CAMERA", Mapper::Other, true}, RamRule::Unchecked, 0},
    {{0xFD, "TAMA5", Mapper::Unknown, false}, RamRule::Unchecked, 0},
    {{0xFE, "HuC3", Mapper::Other, true}, RamRule::Unchecked, 0},
    {{0xFF, "HuC1+RAM+BATTERY", Mapper::Other, true}, RamRule::Needed, 0},
};

// A linear search that returns nullptr for a code without a row, such as 04H; callers have to test
// for it.
const TypeRow *findTypeRow(uint8_t code) {
    for (const TypeRow &row : TYPES) {
        if (row.type.code == code) {
            return &row;
        }
    }
    return nullptr;
}

std::string hex2(unsigned value) { return hexString(value, 2, 0, 'H'); }

std::string hex4(unsigned value) { return hexString(value, 4, 0, 'H'); }

// Exact multiples of 1024 are shown in KB, larger units included (2 MB gives "2048 KB"). Any other
// size is shown in bytes, so that an image one byte too long reads "32769 bytes" and is not
// rounded to the size it misses.
std::string kilobytes(long bytes) {
    if (bytes % KB != 0) {
        return std::to_string(bytes) + " bytes";
    }
    return std::to_string(bytes / KB) + " KB";
}

// The end shown is inclusive, hence the - 1: 48 bytes from 0104H give "0104H-0133H". A field of
// one byte shows its address alone.
std::string addressRange(const HeaderLayoutField &field) {
    std::string text = hex4(field.address);
    if (field.length > 1) {
        text += '-';
        text += hex4(field.address + field.length - 1u);
    }
    return text;
}

bool printable(uint8_t c) { return c >= 0x20 && c <= 0x7E; }

// The header at image[0..014FH]; the rest of the image matters only for its size and the
// global checksum.
class Checker {
  public:
    // Keeps the pointer without owning or copying the image, and the checks index the header
    // without looking at size_. The caller must make sure that at least 0150H bytes are there, as
    // checkHeader does.
    Checker(const uint8_t *image, size_t size) : h_(image), size_(size) {}
    void run(HeaderCheck &check);

  private:
    // Appends a field and returns a reference for the caller to fill in. Use that reference up
    // before calling add again, since appending to a container such as a vector may move the
    // earlier entries. The address text comes from the HEADER_FIELDS entry that starts at
    // fieldAddress; without such an entry it keeps its default.
    CheckedField &add(HeaderCheck &check, const char *name, uint16_t fieldAddress) {
        CheckedField &field = check.fields.emplace_back();
        field.name = name;
        for (const HeaderLayoutField &f : HEADER_FIELDS) {
            if (f.address == fieldAddress) {
                field.address = addressRange(f);
            }
        }
        return field;
    }
    // The one place that clears right. A check that finds nothing amiss leaves the field's default
    // as it is.
    static void wrong(CheckedField &field, std::string shouldBe) {
        field.right = false;
        field.shouldBe = std::move(shouldBe);
    }
    void logo(HeaderCheck &check);
    void title(HeaderCheck &check);
    void manufacturer(HeaderCheck &check);
    void cgbFlag(HeaderCheck &check);
    void sgbFlag(HeaderCheck &check);
    void cartridgeType(HeaderCheck &check);
    void romSize(HeaderCheck &check);
    void ramSize(HeaderCheck &check);
    void destination(HeaderCheck &check);
    void licensee(HeaderCheck &check);
    void version(HeaderCheck &check);
    void checksums(HeaderCheck &check);

    const uint8_t *h_;
    size_t size_;
};

void Checker::logo(HeaderCheck &check) {
    CheckedField &field = add(check, "Logo", 0x0104);
    // All 48 bytes are compared, without stopping at the first difference, because the report
    // gives the number that differ.
    int differing = 0;
    for (int i = 0; i < 48; ++i) {
        differing += h_[0x0104 + i] != BOOT_LOGO[i] ? 1 : 0;
    }
    if (differing == 0) {
        field.value = "the boot ROM's logo";
        field.meaning = "the cartridge starts";
    } else {
        field.value = std::to_string(differing) + " of 48 bytes differ from the boot ROM's";
        field.meaning = "the boot ROM stops before the cartridge starts";
        wrong(field, "the boot ROM's logo");
    }
}

// Whether the header has the later layout: the CGB reads 0143H as its flag when bit 7 is
// set, and such a header gives 013FH-0142H to the manufacturer code, the title ending at
// 013EH. On the first cartridges the title runs to 0143H.
bool laterLayout(const uint8_t *h) { return (h[0x0143] & 0x80) != 0; }

// The text of first..end-1 when it is printable ASCII padded with 00H, else the address of
// its first byte that is not (in bad).
std::string paddedText(const uint8_t *h, unsigned first, unsigned end, unsigned &bad) {
    std::string text;
    // Address of the first 00H, or end while none has been seen. Once it is below end, only more
    // 00H may follow, so even a printable character counts as bad: 41H 42H 00H 43H gives the text
    // "AB" and bad at the fourth byte.
    unsigned padFrom = end;
    // 0 stands for no bad byte. That works because the ranges asked for start at 0134H or later,
    // so 0 can't be the address of a real one.
    bad = 0;
    for (unsigned a = first; a < end; ++a) {
        uint8_t c = h[a];
        if (c == 0) {
            padFrom = std::min(padFrom, a);
        } else if (!printable(c) || padFrom < end) {
            bad = bad == 0 ? a : bad;
        } else {
            text += static_cast<char>(c);
        }
    }
    return text;
}

void Checker::title(HeaderCheck &check) {
    CheckedField &field = add(check, "Title", 0x0134);
    // Exclusive end: 11 characters in the later layout, 16 in the first. As the length depends on
    // the CGB flag, the address text from add is replaced by the range really read.
    const unsigned end = laterLayout(h_) ? 0x013F : 0x0144;
    field.address = hex4(0x0134) + "-" + hex4(end - 1);
    unsigned bad = 0;
    const std::string text = paddedText(h_, 0x0134, end, bad);
    field.value = "\"" + text + "\"";
    field.meaning = text.empty() ? "no title" : std::to_string(text.size()) + " characters";
    if (bad != 0) {
        field.value = "holds " + hex2(h_[bad]) + " at " + hex4(bad);
        wrong(field, "printable ASCII padded with 00H");
    }
}

// Adds a field only in the later layout, so a report holds 13 fields with it and 12 without. Code
// that reads the fields has to find them by name and not by position.
void Checker::manufacturer(HeaderCheck &check) {
    if (!laterLayout(h_)) {
        return;  // the title's bytes
    }
    CheckedField &field = add(check, "Manufacturer code", 0x013F);
    unsigned bad = 0;
    const std::string text = paddedText(h_, 0x013F, 0x0143, bad);
    field.value = "\"" + text + "\"";
    if (bad != 0) {
        field.value = "holds " + hex2(h_[bad]) + " at " + hex4(bad);
        field.meaning = "neither a code nor text";
        wrong(field, "printable ASCII padded with 00H (a code is 4 upper-case characters)");
    } else if (text.empty()) {
        field.meaning = "none";
    } else if (text.size() == 4) {
        // A title of 15 characters, as some tools write beside a CGB flag, ends here too.
        field.meaning = h_[0x013E] != 0 ? "a code of 4 characters (or a longer title's end)"
                                        : "a code of 4 characters";
    } else {
        field.meaning = std::to_string(text.size()) +
                        (text.size() == 1 ? " character" : " characters") +
                        ", no code (a longer title's end)";
    }
}

// With bit 7 clear the byte may be the last character of a long title, so no value below 80H is
// called wrong here; title judges it as text. The last branch is left with values such as 81H or
// FFH, which have the bit set but are neither of the two defined flags.
void Checker::cgbFlag(HeaderCheck &check) {
    CheckedField &field = add(check, "CGB flag", 0x0143);
    const uint8_t v = h_[0x0143];
    field.value = hex2(v);
    if (v == 0x80) {
        field.meaning = "CGB functions, runs on the earlier models too";
    } else if (v == 0xC0) {
        field.meaning = "CGB only";
    } else if ((v & 0x80) == 0) {
        field.meaning = "no CGB functions";
    } else {
        field.meaning = "CGB mode with an odd flag";
        wrong(field, "80H or C0H");
    }
}

// The flag is judged together with 014BH: 03H counts as right only beside 33H there.
void Checker::sgbFlag(HeaderCheck &check) {
    CheckedField &field = add(check, "SGB flag", 0x0146);
    const uint8_t v = h_[0x0146];
    field.value = hex2(v);
    if (v == 0x00) {
        field.meaning = "no SGB functions";
    } else if (v == 0x03) {
        field.meaning = "SGB functions";
        if (h_[0x014B] != 0x33) {
            wrong(field,
                  "03H with the old licensee code 33H at 014BH (the SGB ignores the "
                  "flag without it)");
        }
    } else {
        field.meaning = "no SGB functions (the SGB wants 03H)";
        wrong(field, "00H, or 03H for SGB functions");
    }
}

void Checker::cartridgeType(HeaderCheck &check) {
    CheckedField &field = add(check, "Cartridge type", 0x0147);
    const uint8_t v = h_[0x0147];
    field.value = hex2(v);
    const TypeRow *row = findTypeRow(v);
    if (row == nullptr) {
        field.meaning = "no cartridge type has this code";
        wrong(field, "the code of a cartridge type (00H ROM ONLY, 01H MBC1, 19H MBC5, ...)");
        return;
    }
    field.meaning = row->type.name;
    const long size = static_cast<long>(size_);
    // An image of exactly the limit passes. One of 4 MB with type 01H does not: the limit is 2 MB,
    // so the text reads "MBC1 switches at most 2048 KB, the image is 4096 KB". Rows with a limit
    // of 0 skip the test.
    if (row->maxRom != 0 && size > row->maxRom) {
        wrong(field, row->type.mapper == Mapper::None
                         ? "a type with a mapper: without one a cartridge holds 32 KB, the image " +
                               kilobytes(size)
                         : std::string(row->type.name) + " switches at most " +
                               kilobytes(row->maxRom) + ", the image is " + kilobytes(size));
    }
}

void Checker::romSize(HeaderCheck &check) {
    CheckedField &field = add(check, "ROM size", 0x0148);
    const uint8_t v = h_[0x0148];
    const long declared = romSizeOfCode(v);
    const long size = static_cast<long>(size_);
    field.value = hex2(v);
    field.meaning = declared == 0 ? "no ROM size has this code" : kilobytes(declared);
    // An unknown code gives 0, which can't equal the size here, because an image that reaches this
    // check holds at least 0150H bytes.
    if (declared == size) {
        return;
    }
    // The code of the image's own size, or of the smallest size that holds it.
    int fit = -1;
    // The order matters: codes 0 to 8 ascend in size, so the first one larger than the image is
    // the smallest that holds it. An exact match found later still replaces it: for 1152 KB, fit
    // is first 6 (2 MB) and then 52H.
    for (int code : {0, 1, 2, 3, 4, 5, 6, 7, 8, 0x52, 0x53, 0x54}) {
        long bytes = romSizeOfCode(static_cast<uint8_t>(code));
        if (bytes == size) {
            fit = code;
            break;
        }
        // The codes from 52H on are proposed only for an exact match, never as a size to pad to.
        // An image of 100 KB gets code 02H, padded to 128 KB.
        if (bytes > size && code <= 8 && fit < 0) {
            fit = code;
        }
    }
    std::string image = "the image is " + kilobytes(size);
    if (fit < 0) {
        wrong(field, image + ", more than any code gives");
    } else if (romSizeOfCode(static_cast<uint8_t>(fit)) == size) {
        wrong(field, hex2(static_cast<unsigned>(fit)) + " (" + image + ")");
    } else {
        wrong(field, hex2(static_cast<unsigned>(fit)) + " with the image padded to " +
                         kilobytes(romSizeOfCode(static_cast<uint8_t>(fit))) + " (" + image + ")");
    }
}

void Checker::ramSize(HeaderCheck &check) {
    CheckedField &field = add(check, "RAM size", 0x0149);
    const uint8_t v = h_[0x0149];
    const long bytes = ramSizeOfCode(v);
    field.value = hex2(v);
    field.meaning = bytes < 0    ? "no RAM size has this code"
                    : bytes == 0 ? "none"
                                 : kilobytes(bytes);
    // A negative size means that the code is undefined, while 0 is the valid answer "no RAM"; the
    // two must not be merged.
    if (bytes < 0) {
        wrong(field, "00H to 05H");
        return;
    }
    const TypeRow *row = findTypeRow(h_[0x0147]);
    // Tested before the missing row is dealt with, so that 01H is also reported for an unknown
    // cartridge type. Only Unchecked types may carry it.
    if (v == 0x01 && (row == nullptr || row->ram != RamRule::Unchecked)) {
        field.meaning = "2 KB, a code no cartridge uses";
        wrong(field, "02H for 8 KB");
        return;
    }
    if (row == nullptr) {
        return;
    }
    // The byte has to agree with the cartridge type: 00H is wrong beside type 03H, and 02H is
    // wrong beside type 01H. Unchecked types match neither branch, so their field stays as it is.
    if (row->ram == RamRule::Needed && bytes == 0) {
        wrong(field, "02H (8 KB) or larger: " + std::string(row->type.name) + " has RAM");
    } else if (row->ram == RamRule::None && bytes != 0) {
        wrong(field, row->type.mapper == Mapper::Mbc2
                         ? "00H: the RAM of MBC2 is built into it"
                         : "00H: " + std::string(row->type.name) + " has no RAM");
    }
}

void Checker::destination(HeaderCheck &check) {
    CheckedField &field = add(check, "Destination", 0x014A);
    const uint8_t v = h_[0x014A];
    field.value = hex2(v);
    if (v == 0x00) {
        field.meaning = "Japan";
    } else if (v == 0x01) {
        field.meaning = "overseas";
    } else {
        field.meaning = "no destination has this code";
        wrong(field, "00H (Japan) or 01H (overseas)");
    }
}

void Checker::licensee(HeaderCheck &check) {
    CheckedField &field = add(check, "Licensee", 0x014B);
    const uint8_t v = h_[0x014B];
    field.value = hex2(v);
    // 33H is no licensee itself but points to the two characters at 0144H-0145H. Other values are
    // shown without being judged.
    if (v != 0x33) {
        field.meaning = v == 0 ? "none" : "old licensee code";
        return;
    }
    field.address = "014BH, 0144H-0145H";
    const uint8_t a = h_[0x0144];
    const uint8_t b = h_[0x0145];
    if (printable(a) && printable(b)) {
        // The braces make a string of the two characters; parentheses would pick the constructor
        // that takes a count and a character.
        field.value +=
            ", new code \"" + std::string{static_cast<char>(a), static_cast<char>(b)} + "\"";
        field.meaning = "new licensee code";
    } else {
        field.value += ", new code " + hex2(a) + " " + hex2(b);
        field.meaning = "new licensee code that is no text";
        wrong(field, "two ASCII characters at 0144H-0145H");
    }
}

void Checker::version(HeaderCheck &check) {
    CheckedField &field = add(check, "Version", 0x014C);
    field.value = hex2(h_[0x014C]);
    field.meaning = "version " + std::to_string(h_[0x014C]);
}

void Checker::checksums(HeaderCheck &check) {
    CheckedField &header = add(check, "Header checksum", 0x014D);
    const uint8_t stored = h_[0x014D];
    const uint8_t computed = headerChecksum(h_);
    header.value = hex2(stored);
    if (stored == computed) {
        header.meaning = "matches 0134H-014CH";
    } else {
        header.meaning = "the boot ROM stops on it";
        wrong(header, hex2(computed));
    }

    CheckedField &global = add(check, "Global checksum", 0x014E);
    // Stored high byte first, unlike the CPU's own little-endian words: 12H at 014EH and 34H at
    // 014FH are 1234H.
    const uint16_t storedGlobal = static_cast<uint16_t>(h_[0x014E] << 8 | h_[0x014F]);
    const uint16_t computedGlobal = globalChecksum(h_, size_);
    global.value = hex4(storedGlobal);
    if (storedGlobal == computedGlobal) {
        global.meaning = "matches the image";
    } else {
        global.meaning = "no hardware checks it";
        wrong(global, hex4(computedGlobal));
    }
}

// This order is the order of the report, not that of the addresses. Each check reads the image for
// itself, so moving a call changes only where its field appears.
void Checker::run(HeaderCheck &check) {
    logo(check);
    title(check);
    manufacturer(check);
    cartridgeType(check);
    romSize(check);
    ramSize(check);
    cgbFlag(check);
    sgbFlag(check);
    destination(check);
    licensee(check);
    version(check);
    checksums(check);
}

}  // namespace

static_assert(fieldsFollowOneAnother(), "the header fields cover 0100H-014FH without a gap");

// The pointer leads into the static table: it stays valid for the whole run and must not be freed.
// It is nullptr for an unknown code.
const CartridgeType *findCartridgeType(uint8_t code) {
    const TypeRow *row = findTypeRow(code);
    return row != nullptr ? &row->type : nullptr;
}

// Codes 0 to 8 double from 32 KB up to 8 MB; the other three count banks of 16 KB, so 52H gives 72
// banks or 1152 KB. 0 means that no size has the code.
long romSizeOfCode(uint8_t code) {
    if (code <= 8) {
        return 32 * KB << code;
    }
    switch (code) {
    case 0x52:
        return 72 * 16 * KB;
    case 0x53:
        return 80 * 16 * KB;
    case 0x54:
        return 96 * 16 * KB;
    default:
        return 0;
    }
}

long ramSizeOfCode(uint8_t code) {
    // Indexed by the code and not ascending: 04H is 128 KB, 05H only 64 KB. Comparing codes
    // therefore doesn't compare sizes.
    static const long SIZES[] = {0, 2 * KB, 8 * KB, 32 * KB, 128 * KB, 64 * KB};
    return code < 6 ? SIZES[code] : -1;
}

// Takes each of the 25 bytes and one more from x, modulo 256. If all of them are 00H, the result
// is 0 - 25, which is E7H. The image must reach at least to 014CH.
uint8_t headerChecksum(const uint8_t *image) {
    uint8_t x = 0;
    for (unsigned a = 0x0134; a <= 0x014C; ++a) {
        x = static_cast<uint8_t>(x - image[a] - 1);
    }
    return x;
}

// Leaves out the two bytes that store the sum, as they would otherwise change it. The header
// checksum at 014DH is included, so a new value there changes this sum too. Only the low 16 bits
// are kept, and a wrap of the 32-bit sum does not disturb them.
uint16_t globalChecksum(const uint8_t *image, size_t size) {
    uint32_t sum = 0;
    for (size_t i = 0; i < size; ++i) {
        if (i != 0x014E && i != 0x014F) {
            sum += image[i];
        }
    }
    return static_cast<uint16_t>(sum);
}

HeaderCheck checkHeader(const uint8_t *image, size_t size) {
    HeaderCheck check;
    // Exactly 0150H bytes are enough. Below that the fields stay empty, so callers have to look at
    // present before they use them.
    check.present = size >= HEADER_LAYOUT_END;
    if (!check.present) {
        return check;
    }
    Checker(image, size).run(check);
    for (const CheckedField &field : check.fields) {
        check.wrongCount += field.right ? 0 : 1;
    }
    return check;
}

std::string headerSummary(const HeaderCheck &check) {
    if (!check.present) {
        return "header: none (the image ends before 0150H)";
    }
    const std::string total = std::to_string(check.fields.size());
    // Looks a field up by the name its check gave to add, so the strings have to match exactly. An
    // unknown name yields the first field, the logo, without any sign of it; front also needs a
    // list that is not empty.
    auto find = [&](const char *name) -> const CheckedField & {
        for (const CheckedField &field : check.fields) {
            if (field.name == name) {
                return field;
            }
        }
        return check.fields.front();
    };
    if (check.wrongCount == 0) {
        return "header: all " + total + " fields right (title " + find("Title").value + ", " +
               find("Cartridge type").meaning + ", " + find("ROM size").meaning + " ROM)";
    }
    // Lists only the wrong fields, for example "header: 1 of 12 fields wrong: SGB flag: 05H,
    // should be 00H, or 03H for SGB functions".
    std::string line =
        "header: " + std::to_string(check.wrongCount) + " of " + total + " fields wrong: ";
    bool first = true;
    for (const CheckedField &field : check.fields) {
        if (field.right) {
            continue;
        }
        if (!first) {
            line += "; ";
        }
        first = false;
        line += field.name + ": " + field.value + ", should be " + field.shouldBe;
    }
    return line;
}
