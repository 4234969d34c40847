/*
 * Assembles one line of RGBDS source for the SM83 into bytes and returns their number, or 0 for a
 * line it does not accept. There is no code per mnemonic: assembleSm83 rewrites the line as a key
 * with its immediate replaced by "n", finds the key in FormIndex, and encodes the value in the way
 * the form's Imm tells. buildForms lists the forms once, at the first lookup, and the index is
 * only read after that. Since keys are compared as text, a line must use the exact spelling of the
 * table: lower-case mnemonics and registers, one space after the mnemonic, and ", " between
 * operands.
 */
#include "export/sm83_assembler.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "state/hex.h"

namespace {

// How the one immediate operand of a form (written "n" in its key) is encoded.
enum class Imm : uint8_t {
    NONE,
    N8,    // one byte, -128..255
    N16,   // two bytes, low first, -32768..65535
    E8,    // one signed byte, -128..127 (add sp / ld hl, sp+e8)
    REL,   // one signed byte, target - (address + 2)
    HIGH,  // one byte, the low byte of FF00H..FFFFH
    RST,   // no byte: the vector 00H..38H in steps of 8 goes into the opcode
    BIT,   // no byte: the bit number 0..7 goes into bits 5..3 of the last opcode byte
};

struct Form {
    std::string key;  // mnemonic and operands with the immediate written "n"
    // The second byte counts only when opcodeLength is 2, for the forms behind the CB prefix.
    uint8_t opcode[2];
    uint8_t opcodeLength;
    Imm imm;
    uint8_t fixedTail;  // a second byte the form always carries (stop is 10 00)
    bool hasTail;
};

// In these tables the position is the number that goes into the opcode, so the order must not
// change. Register 6 is the memory byte at HL.
const char *const R8[8] = {"b", "c", "d", "e", "h", "l", "[hl]", "a"};
const char *const R16[4] = {"bc", "de", "hl", "sp"};
// push and pop use number 3 for af, where the other 16-bit forms have sp.
const char *const R16_STACK[4] = {"bc", "de", "hl", "af"};
const char *const CONDITIONS[4] = {"nz", "z", "nc", "c"};

// Each key must be spelled just as assembleSm83 puts it together, spaces included; a form with
// another spelling would never be found.
std::vector<Form> buildForms() {
    std::vector<Form> forms;
    auto add = [&](std::string key, uint8_t op, Imm imm = Imm::NONE) {
        forms.push_back({std::move(key), {op, 0}, 1, imm, 0, false});
    };
    auto addCb = [&](std::string key, uint8_t op, Imm imm = Imm::NONE) {
        forms.push_back({std::move(key), {0xCB, op}, 2, imm, 0, false});
    };
    const std::string s = " ";

    add("nop", 0x00);
    forms.push_back({"stop", {0x10, 0}, 1, Imm::NONE, 0x00, true});
    add("stop n", 0x10, Imm::N8);  // the byte the CPU skips behind STOP, when it is not 00
    add("halt", 0x76);
    add("di", 0xF3);
    add("ei", 0xFB);
    add("rlca", 0x07);
    add("rrca", 0x0F);
    add("rla", 0x17);
    add("rra", 0x1F);
    add("daa", 0x27);
    add("cpl", 0x2F);
    add("scf", 0x37);
    add("ccf", 0x3F);
    add("ret", 0xC9);
    add("reti", 0xD9);
    add("jp hl", 0xE9);
    add("ld sp, hl", 0xF9);
    add("ld [bc], a", 0x02);
    add("ld [de], a", 0x12);
    add("ld [hl+], a", 0x22);
    add("ld [hl-], a", 0x32);
    add("ld a, [bc]", 0x0A);
    add("ld a, [de]", 0x1A);
    add("ld a, [hl+]", 0x2A);
    add("ld a, [hl-]", 0x3A);
    // ld and ldh stay separate forms, so the source decides the encoding: "ld [$FF40], a" gives EA
    // 40 FF, "ldh [$FF40], a" gives E0 40.
    add("ld [n], sp", 0x08, Imm::N16);
    add("ld [n], a", 0xEA, Imm::N16);
    add("ld a, [n]", 0xFA, Imm::N16);
    add("ldh [n], a", 0xE0, Imm::HIGH);
    add("ldh a, [n]", 0xF0, Imm::HIGH);
    add("ldh [c], a", 0xE2);
    add("ldh a, [c]", 0xF2);
    add("add sp, n", 0xE8, Imm::E8);
    add("ld hl, sp+n", 0xF8, Imm::E8);
    add("jr n", 0x18, Imm::REL);
    add("jp n", 0xC3, Imm::N16);
    add("call n", 0xCD, Imm::N16);
    add("rst n", 0xC7, Imm::RST);
    for (int i = 0; i < 4; ++i) {
        // Register pairs sit in bits 5..4 and conditions in bits 4..3. For i = 2, "ld hl, n" is
        // 21H, "push hl" is E5H and "jr nc, n" is 30H.
        const uint8_t k = static_cast<uint8_t>(i << 4);
        const uint8_t c = static_cast<uint8_t>(i << 3);
        add("ld " + std::string(R16[i]) + ", n", 0x01 | k, Imm::N16);
        add("inc " + std::string(R16[i]), 0x03 | k);
        add("dec " + std::string(R16[i]), 0x0B | k);
        add("add hl, " + std::string(R16[i]), 0x09 | k);
        add("pop " + std::string(R16_STACK[i]), 0xC1 | k);
        add("push " + std::string(R16_STACK[i]), 0xC5 | k);
        add("jr " + std::string(CONDITIONS[i]) + ", n", 0x20 | c, Imm::REL);
        add("ret " + std::string(CONDITIONS[i]), 0xC0 | c);
        add("jp " + std::string(CONDITIONS[i]) + ", n", 0xC2 | c, Imm::N16);
        add("call " + std::string(CONDITIONS[i]) + ", n", 0xC4 | c, Imm::N16);
    }
    for (int r = 0; r < 8; ++r) {
        // The target goes into bits 5..3 and the source into bits 2..0: "ld d, a" is 40H | 10H | 7
        // = 57H.
        const uint8_t k = static_cast<uint8_t>(r << 3);
        add("inc " + std::string(R8[r]), 0x04 | k);
        add("dec " + std::string(R8[r]), 0x05 | k);
        add("ld " + std::string(R8[r]) + ", n", 0x06 | k, Imm::N8);
        for (int source = 0; source < 8; ++source) {
            if (r == 6 && source == 6) {
                continue;  // 76 is halt
            }
            add("ld " + std::string(R8[r]) + ", " + R8[source], 0x40 | k | source);
        }
    }
    // The position is the operation's number in bits 5..3: "sub b" is 90H and "sub n" is D6H. Only
    // the spellings listed are accepted, so "sub a, b" is not.
    const char *const ALU[8] = {"add a, ", "adc a, ", "sub ", "sbc a, ",
                                "and ",    "xor ",    "or ",  "cp "};
    for (int op = 0; op < 8; ++op) {
        const uint8_t k = static_cast<uint8_t>(op << 3);
        for (int r = 0; r < 8; ++r) {
            add(ALU[op] + std::string(R8[r]), 0x80 | k | r);
        }
        add(ALU[op] + std::string("n"), 0xC6 | k, Imm::N8);
    }
    const char *const SHIFTS[8] = {"rlc", "rrc", "rl", "rr", "sla", "sra", "swap", "srl"};
    for (int op = 0; op < 8; ++op) {
        for (int r = 0; r < 8; ++r) {
            // Operation above register: "swap a" is 6 << 3 | 7, CB 37.
            addCb(SHIFTS[op] + s + R8[r], static_cast<uint8_t>(op << 3 | r));
        }
    }
    const char *const BITS[3] = {"bit", "res", "set"};
    for (int op = 0; op < 3; ++op) {
        for (int r = 0; r < 8; ++r) {
            // bit, res and set start at 40H, 80H and C0H. Bits 5..3 stay zero here for the bit
            // number that assembleSm83 puts in.
            addCb(BITS[op] + std::string(" n, ") + R8[r], static_cast<uint8_t>((op + 1) << 6 | r),
                  Imm::BIT);
        }
    }
    return forms;
}

// The forms by key, in an open-addressed hash table: every exported instruction line is
// looked up once.
class FormIndex {
  public:
    // Slots hold positions in forms_, not copies. A form whose slot is taken moves on to the next
    // free one, wrapping round at the end.
    FormIndex() : forms_(buildForms()) {
        slots_.fill(EMPTY);
        for (size_t i = 0; i < forms_.size(); ++i) {
            size_t slot = hash(forms_[i].key) & (SLOTS - 1);
            while (slots_[slot] != EMPTY) {
                slot = (slot + 1) & (SLOTS - 1);
            }
            slots_[slot] = static_cast<uint16_t>(i);
        }
    }
    const Form *find(std::string_view key) const {
        // An empty slot proves that the key is absent, because entries are never removed. The loop
        // has no other end for an unknown key, so the table must never become full.
        for (size_t slot = hash(key) & (SLOTS - 1);; slot = (slot + 1) & (SLOTS - 1)) {
            if (slots_[slot] == EMPTY) {
                return nullptr;
            }
            const Form &form = forms_[slots_[slot]];
            if (form.key == key) {
                return &form;
            }
        }
    }

  private:
    static constexpr size_t SLOTS = 2048;  // a power of two, about four times the forms
    static constexpr uint16_t EMPTY = 0xFFFF;
    static size_t hash(std::string_view key) {
        uint32_t h = 2166136261u;  // FNV-1a
        for (char c : key) {
            h = (h ^ static_cast<uint8_t>(c)) * 16777619u;
        }
        return h;
    }
    std::vector<Form> forms_;
    std::array<uint16_t, SLOTS> slots_{};
};

const FormIndex &formIndex() {
    // Built on the first call and kept until the program ends, so the pointers that find returns
    // stay valid.
    static const FormIndex index;
    return index;
}

// The first c in text: a plain loop, quicker than memchr on these few characters.
size_t findChar(std::string_view text, char c) {
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == c) {
            return i;
        }
    }
    return std::string_view::npos;
}

bool isHexDigit(char c) { return c < 'a' && hexDigitValue(c) >= 0; }  // upper case only

// A number ($hex, decimal, either with a leading "-") or a label name.
bool parseValue(std::string_view text, int32_t &value) {
    // value is written only on success. The range is not checked here, since it depends on the
    // form.
    bool negative = false;
    if (!text.empty() && text[0] == '-') {
        negative = true;
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return false;
    }
    int32_t v = 0;
    if (text[0] == '$') {
        // One to four hex digits, or up to five decimal ones below, keep v far from overflowing:
        // the largest result is 99999.
        if (text.size() < 2 || text.size() > 5) {
            return false;
        }
        for (char c : text.substr(1)) {
            int d = hexDigitValue(c);
            if (d < 0) {
                return false;
            }
            v = v * 16 + d;
        }
    } else if (text[0] >= '0' && text[0] <= '9') {
        if (text.size() > 5) {
            return false;
        }
        for (char c : text) {
            if (c < '0' || c > '9') {
                return false;
            }
            v = v * 10 + (c - '0');
        }
    } else {
        // Anything else must be a label name; a minus before a label is refused.
        v = labelNameValue(text);
        if (v < 0 || negative) {
            return false;
        }
    }
    value = negative ? -v : v;
    return true;
}

// Registers, conditions and registers in brackets: the operands written as they stand.
bool isLiteralOperand(std::string_view op) {
    // "c" serves as both register and condition; the mnemonic in the key tells "ld c, n" from "jr
    // c, n".
    switch (op.size()) {
    case 1:
        switch (op[0]) {
        case 'a':
        case 'b':
        case 'c':
        case 'd':
        case 'e':
        case 'h':
        case 'l':
        case 'z':
            return true;
        default:
            return false;
        }
    case 2:
        return op == "af" || op == "bc" || op == "de" || op == "hl" || op == "sp" || op == "nz" ||
               op == "nc";
    case 3:
        return op == "[c]";
    case 4:
        return op == "[hl]" || op == "[bc]" || op == "[de]";
    case 5:
        return op == "[hl+]" || op == "[hl-]";
    default:
        return false;
    }
}

}  // namespace

int32_t labelNameValue(std::string_view text) {
    // The address is read from the name itself: "L0150" gives 0150H. The result -1 means no such
    // name, as 0 is a valid address.
    if (text.size() != 5 || (text[0] != 'L' && text[0] != 'M' && text[0] != 'I')) {
        return -1;
    }
    int32_t v = 0;
    for (char c : text.substr(1)) {
        if (!isHexDigit(c)) {
            return -1;
        }
        v = v * 16 + hexDigitValue(c);
    }
    return v;
}

// Example: "ld a, [$C000]" gives the key "ld a, [n]" and the value C000H, and the form FA with N16
// then yields FA 00 C0. out may already hold some bytes when 0 is returned, so only a nonzero
// result makes it usable.
int assembleSm83(std::string_view text, int32_t address, uint8_t out[SM83_MAX_LENGTH]) {
    // The key: the text with its one immediate replaced by "n".
    char key[48];
    size_t keyLength = 0;
    auto put = [&](std::string_view part) {
        // A part is copied whole or not at all; a line too long for the key makes the caller
        // return 0.
        if (keyLength + part.size() > sizeof key) {
            return false;
        }
        for (char c : part) {
            key[keyLength++] = c;
        }
        return true;
    };
    int32_t value = 0;
    bool haveValue = false;

    size_t space = findChar(text, ' ');
    if (!put(text.substr(0, space))) {
        return 0;
    }
    if (space != std::string_view::npos) {
        std::string_view rest = text.substr(space + 1);
        bool first = true;
        while (true) {
            size_t comma = findChar(rest, ',');
            if (comma != std::string_view::npos &&
                (comma + 1 >= rest.size() || rest[comma + 1] != ' ')) {
                return 0;  // operands are separated by ", "
            }
            std::string_view op = rest.substr(0, comma);
            if (op.empty() || !put(first ? " " : ", ")) {
                return 0;
            }
            first = false;
            // Must come before the bracket test, which would otherwise try to read "[hl]" as an
            // address.
            if (isLiteralOperand(op)) {
                if (!put(op)) {
                    return 0;
                }
            } else if (haveValue) {
                return 0;  // no form has two immediates
            } else if (op.size() > 2 && op.front() == '[' && op.back() == ']') {
                if (!parseValue(op.substr(1, op.size() - 2), value) || !put("[n]")) {
                    return 0;
                }
                haveValue = true;
            } else if (op.size() > 3 && op.substr(0, 2) == "sp" && (op[2] == '+' || op[2] == '-')) {
                // The sign after sp belongs to the operand, so a second one as in "sp--3" is
                // refused. "sp-3" is read as 3 and negated below.
                if (op[3] == '-' || !parseValue(op.substr(3), value) || !put("sp+n")) {
                    return 0;
                }
                if (op[2] == '-') {
                    value = -value;
                }
                haveValue = true;
            } else {
                // A literal "n" in the line cannot pose as an immediate, since parseValue refuses
                // it.
                if (!parseValue(op, value) || !put("n")) {
                    return 0;
                }
                haveValue = true;
            }
            if (comma == std::string_view::npos) {
                break;
            }
            rest = rest.substr(comma + 2);
        }
    }

    const Form *found = formIndex().find(std::string_view(key, keyLength));
    // Also catches known mnemonics with operands they do not take, such as "ld [hl], [hl]".
    if (found == nullptr) {
        return 0;
    }
    const Form &form = *found;
    int length = 0;
    for (int i = 0; i < form.opcodeLength; ++i) {
        out[length++] = form.opcode[i];
    }
    switch (form.imm) {
    case Imm::NONE:
        break;
    case Imm::N8:
        // Signed and unsigned spellings share the byte: -1 and 255 both give FF.
        if (value < -128 || value > 255) {
            return 0;
        }
        out[length++] = static_cast<uint8_t>(value);
        break;
    case Imm::N16:
        if (value < -32768 || value > 65535) {
            return 0;
        }
        // Low byte first: $0150 becomes 50 01.
        out[length++] = static_cast<uint8_t>(value);
        out[length++] = static_cast<uint8_t>(value >> 8);
        break;
    case Imm::E8:
        if (value < -128 || value > 127) {
            return 0;
        }
        out[length++] = static_cast<uint8_t>(value);
        break;
    case Imm::REL: {
        // The CPU adds the offset to the address behind the two-byte jump. A jr at 0150H to 0150H
        // gives -2, stored as FE; the reach is from 126 bytes before the instruction to 129 after
        // its start.
        int32_t offset = value - (address + 2);
        if (offset < -128 || offset > 127) {
            return 0;
        }
        out[length++] = static_cast<uint8_t>(offset);
        break;
    }
    case Imm::HIGH:
        // The operand is the full address: $FF40 is stored as 40, while a plain $40 is refused.
        if (value < 0xFF00 || value > 0xFFFF) {
            return 0;
        }
        out[length++] = static_cast<uint8_t>(value);
        break;
    case Imm::RST:
        if (value < 0 || value > 0x38 || value % 8 != 0) {
            return 0;
        }
        // Bits 5..3 of C7H are zero and take the vector as it is: "rst $28" gives EF.
        out[0] = static_cast<uint8_t>(out[0] | value);
        break;
    case Imm::BIT:
        if (value < 0 || value > 7) {
            return 0;
        }
        // The number goes into the byte behind CB: "bit 7, h" starts as CB 44 and becomes CB 7C.
        out[length - 1] = static_cast<uint8_t>(out[length - 1] | value << 3);
        break;
    }
    if (form.hasTail) {
        out[length++] = form.fixedTail;
    }
    return length;
}
