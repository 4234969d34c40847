// make_demo: writes DEMO.GB, the 32 KB demo cartridge shipped with romsieve.
//
// The image is laid out like the output of a tiny assembler: each routine is written as a
// list of instructions, labels are resolved in a second step, and the cartridge header gets
// its two checksums last. The program is small but shows what the disassembler does:
//   - code at the restart and interrupt vectors and at the program start 0100H;
//   - a main loop at 0150H with calls, conditional and relative jumps, work-RAM variables
//     (C000H..DFFFH) and LDH accesses to the FF00H page;
//   - a jump table reached through JP [HL]: the four step routines that follow the
//     dispatcher are reached by no direct jump or call, so only detailed mode (/d) lists
//     them as code; the sound routine called from one of them follows in the second trace;
//   - text and tables between the routines. A table that directly follows a routine starts
//     with a byte that decodes to no instruction (E4H, FCH), so that the block check of
//     detailed mode stops counting there and leaves the table as data.
//
// Usage: make_demo OUTPUT   (exit status 0 when the image was written whole)

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int ROM_SIZE = 0x8000;

// Opcodes used below, named after their mnemonics.
enum : uint8_t {
    NOP = 0x00,
    DEC_B = 0x05,
    LD_B_N = 0x06,
    LD_DE_NN = 0x11,
    LD_DE_A = 0x12,
    INC_DE = 0x13,
    LD_D_N = 0x16,
    JR = 0x18,
    ADD_HL_DE = 0x19,
    JR_NZ = 0x20,
    LD_HL_NN = 0x21,
    LD_HLI_A = 0x22,
    LD_A_HLI = 0x2A,
    LD_SP_NN = 0x31,
    INC_MHL = 0x34,
    JR_C = 0x38,
    INC_A = 0x3C,
    LD_A_N = 0x3E,
    LD_E_A = 0x5F,
    LD_H_MHL = 0x66,
    LD_L_A = 0x6F,
    HALT = 0x76,
    LD_A_MHL = 0x7E,
    ADD_A_A = 0x87,
    XOR_A = 0xAF,
    OR_A = 0xB7,
    RET_Z = 0xC8,
    RET = 0xC9,
    JP = 0xC3,
    JP_Z = 0xCA,
    PREFIX_CB = 0xCB,
    CALL = 0xCD,
    RST_08 = 0xCF,
    RETI = 0xD9,
    LDH_N_A = 0xE0,
    POP_HL = 0xE1,
    PUSH_HL = 0xE5,
    AND_N = 0xE6,
    JP_HL = 0xE9,
    LD_NN_A = 0xEA,
    LDH_A_N = 0xF0,
    POP_AF = 0xF1,
    DI = 0xF3,
    PUSH_AF = 0xF5,
    LD_A_NN = 0xFA,
    EI = 0xFB,
    CP_N = 0xFE,
};
constexpr uint8_t CB_BIT_3_A = 0x5F;  // second byte of BIT 3,A

// Hardware registers in the FF00H page, as LDH operands.
enum : uint8_t {
    P1 = 0x00,    // joypad
    NR12 = 0x12,  // channel 1 envelope
    NR14 = 0x14,  // channel 1 frequency high, trigger
    NR50 = 0x24,  // master volume
    NR51 = 0x25,  // channel panning
    NR52 = 0x26,  // sound on/off
    SCX = 0x43,   // horizontal scroll
    LY = 0x44,    // current line
    BGP = 0x47,   // background palette
    IE = 0xFF,    // interrupt enable
};

// Work-RAM variables.
constexpr uint16_t FRAMES = 0xC000;     // frames since the last step, counted by vblank
constexpr uint16_t STEP = 0xC001;       // the step that runs next, 0..3
constexpr uint16_t LAST_LY = 0xC002;    // LY as vblank saw it
constexpr uint16_t WOBBLE_AT = 0xC003;  // index into the wobble table
constexpr uint16_t TEXT_BUF = 0xC100;   // where print copies the texts
constexpr uint16_t STACK_TOP = 0xDFFF;

class Assembler {
  public:
    Assembler() : rom_(ROM_SIZE, 0x00) {}

    void org(uint16_t address) { pc_ = address; }
    void label(const std::string &name) {
        if (labels_.count(name) != 0) {
            fail("label defined twice: " + name);
        }
        labels_[name] = pc_;
    }

    // Plain bytes: opcodes with their immediate operands, or data.
    void emit(std::initializer_list<uint8_t> bytes) {
        for (uint8_t b : bytes) {
            put(b);
        }
    }
    // An opcode followed by a 16-bit constant, low byte first.
    void emit16(uint8_t opcode, uint16_t value) {
        put(opcode);
        put(static_cast<uint8_t>(value & 0xFF));
        put(static_cast<uint8_t>(value >> 8));
    }
    // An opcode followed by the 16-bit address of a label (JP, CALL, LD HL,nn ...).
    void emit16(uint8_t opcode, const std::string &target) {
        put(opcode);
        word(target);
    }
    // A relative jump to a label: the displacement counts from the next instruction.
    void rel(uint8_t opcode, const std::string &target) {
        put(opcode);
        fixups_.push_back({pc_, target, true});
        put(0);
    }
    // DW label: a 16-bit table entry.
    void word(const std::string &target) {
        fixups_.push_back({pc_, target, false});
        put(0);
        put(0);
    }
    // A text with its terminating zero.
    void text(const char *s) {
        while (*s != '\0') {
            put(static_cast<uint8_t>(*s++));
        }
        put(0);
    }

    void resolve() {
        for (const Fixup &f : fixups_) {
            auto it = labels_.find(f.target);
            if (it == labels_.end()) {
                fail("undefined label: " + f.target);
            }
            if (f.relative) {
                int displacement = it->second - (f.at + 1);
                if (displacement < -128 || displacement > 127) {
                    fail("relative jump out of reach: " + f.target);
                }
                rom_[f.at] = static_cast<uint8_t>(displacement & 0xFF);
            } else {
                rom_[f.at] = static_cast<uint8_t>(it->second & 0xFF);
                rom_[f.at + 1] = static_cast<uint8_t>(it->second >> 8);
            }
        }
    }

    std::vector<uint8_t> &rom() { return rom_; }
    uint16_t pc() const { return pc_; }

  private:
    struct Fixup {
        uint16_t at;
        std::string target;
        bool relative;
    };

    void put(uint8_t b) {
        if (pc_ >= ROM_SIZE) {
            fail("code runs past the end of the image");
        }
        if (written_.count(pc_) != 0) {
            fail("two pieces of code at one address");
        }
        written_[pc_] = true;
        rom_[pc_++] = b;
    }
    [[noreturn]] static void fail(const std::string &why) {
        std::fprintf(stderr, "make_demo: %s\n", why.c_str());
        std::exit(1);
    }

    std::vector<uint8_t> rom_;
    uint16_t pc_ = 0;
    std::map<std::string, uint16_t> labels_;
    std::map<uint16_t, bool> written_;
    std::vector<Fixup> fixups_;
};

void vectors(Assembler &a) {
    a.org(0x0000);  // RST 00H: restart the program
    a.emit16(JP, "main");
    a.org(0x0008);  // RST 08H: print the text at HL to DE
    a.emit16(JP, "print");
    for (uint16_t v = 0x0010; v <= 0x0038; v += 8) {  // the other restarts are unused
        a.org(v);
        a.emit({RET});
    }
    a.org(0x0040);  // vertical blank
    a.emit16(JP, "vblank");
    for (uint16_t v = 0x0048; v <= 0x0060; v += 8) {  // LCD status, timer, serial, joypad
        a.org(v);
        a.emit({RETI});
    }
    a.org(0x0100);  // program start: the usual NOP and jump over the cartridge header
    a.emit({NOP});
    a.emit16(JP, "main");
}

// The cartridge header after the logo area (0104H..0133H stays zero). The checksums are
// filled in by checksums() once the whole image is assembled.
void header(Assembler &a) {
    a.org(0x0134);
    const char title[16] = "ROMSIEVE DEMO";  // padded with zeros to 16 bytes
    for (char c : title) {
        a.emit({static_cast<uint8_t>(c)});
    }
    a.emit({0x00, 0x00});  // 0144H: new licensee code (unused)
    a.emit({0x00});        // 0146H: no SGB functions
    a.emit({0x00});        // 0147H: cartridge type: ROM only
    a.emit({0x00});        // 0148H: ROM size: 32 KB
    a.emit({0x00});        // 0149H: RAM size: none
    a.emit({0x01});        // 014AH: destination: overseas
    a.emit({0x00});        // 014BH: old licensee code
    a.emit({0x00});        // 014CH: version
    a.emit({0x00});        // 014DH: header checksum (filled in later)
    a.emit({0x00, 0x00});  // 014EH: global checksum, high byte first (filled in later)
}

// main: sets up the machine, prints the title, then runs one step routine about once a
// second, chosen by the step counter; START restarts.
void mainLoop(Assembler &a) {
    a.org(0x0150);
    a.label("main");
    a.emit({DI});
    a.emit16(LD_SP_NN, STACK_TOP);
    a.emit({XOR_A});
    a.emit({LDH_N_A, NR52});     // sound off
    a.emit16(LD_HL_NN, FRAMES);  // clear the 32 bytes of variables (A = 0)
    a.emit({LD_B_N, 0x20});
    a.emit16(CALL, "clear");
    a.emit({LD_A_N, 0xE4});  // the usual four-shade palette
    a.emit({LDH_N_A, BGP});
    a.emit({LD_A_N, 0x01});  // enable the vertical-blank interrupt only
    a.emit({LDH_N_A, IE});
    a.emit({EI});
    a.emit16(LD_HL_NN, "title");
    a.emit16(LD_DE_NN, TEXT_BUF);
    a.emit({RST_08});  // print

    a.label("loop");
    a.emit({HALT, NOP});  // wait for the next interrupt
    a.emit16(LD_A_NN, FRAMES);
    a.emit({CP_N, 60});  // a second has not passed yet: wait on
    a.rel(JR_C, "loop");
    a.emit({XOR_A});
    a.emit16(LD_NN_A, FRAMES);
    a.emit16(LD_A_NN, STEP);  // step := (step + 1) mod 4
    a.emit({INC_A});
    a.emit({AND_N, 0x03});
    a.emit16(LD_NN_A, STEP);
    a.emit16(CALL, "dispatch");
    a.emit({LD_A_N, 0x10});  // select the buttons
    a.emit({LDH_N_A, P1});
    a.emit({LDH_A_N, P1});
    a.emit({PREFIX_CB, CB_BIT_3_A});  // START pressed (bit low): restart
    a.emit16(JP_Z, "main");
    a.rel(JR, "loop");
}

// dispatch: jumps to the step routine of number A through the table "steps". The step
// routines sit right behind the JP [HL]; no direct jump or call leads to them.
void dispatch(Assembler &a) {
    a.label("dispatch");
    a.emit({ADD_A_A});  // DE := 2 * A, the offset of the table entry
    a.emit({LD_E_A});
    a.emit({LD_D_N, 0x00});
    a.emit16(LD_HL_NN, "steps");
    a.emit({ADD_HL_DE});
    a.emit({LD_A_HLI});  // HL := the entry
    a.emit({LD_H_MHL});
    a.emit({LD_L_A});
    a.emit({JP_HL});

    a.label("step0");  // scroll the screen by the next offset of the wobble table
    a.emit16(LD_A_NN, WOBBLE_AT);
    a.emit({INC_A});
    a.emit({AND_N, 0x07});
    a.emit16(LD_NN_A, WOBBLE_AT);
    a.emit({LD_E_A});
    a.emit({LD_D_N, 0x00});
    a.emit16(LD_HL_NN, "wobble");
    a.emit({ADD_HL_DE});
    a.emit({LD_A_MHL});
    a.emit({LDH_N_A, SCX});
    a.emit({RET});

    a.label("step1");  // darken the palette to the first shade of the fade table
    a.emit16(LD_A_NN, "fade");
    a.emit({LDH_N_A, BGP});
    a.emit({RET});

    a.label("step2");  // beep
    a.emit16(CALL, "beep");
    a.emit({RET});

    a.label("step3");  // print the farewell; print returns to the caller of dispatch
    a.emit16(LD_HL_NN, "farewell");
    a.emit16(LD_DE_NN, TEXT_BUF + 0x20);
    a.emit16(JP, "print");

    // Palette shades from dark to white. Its first byte, E4H, decodes to no instruction.
    a.label("fade");
    a.emit({0xE4, 0xF9, 0xFE, 0xFF});

    // The jump table of dispatch.
    a.label("steps");
    a.word("step0");
    a.word("step1");
    a.word("step2");
    a.word("step3");

    // beep: a short note on sound channel 1; reached only from step2.
    a.label("beep");
    a.emit({LD_A_N, 0x80});  // sound on
    a.emit({LDH_N_A, NR52});
    a.emit({LD_A_N, 0x77});  // full volume on both sides
    a.emit({LDH_N_A, NR50});
    a.emit({LD_A_N, 0x11});  // channel 1 to both sides
    a.emit({LDH_N_A, NR51});
    a.emit({LD_A_N, 0xF1});  // loud, fading
    a.emit({LDH_N_A, NR12});
    a.emit({LD_A_N, 0x87});  // trigger
    a.emit({LDH_N_A, NR14});
    a.emit({RET});

    a.label("title");
    a.text("ROMSIEVE DEMO");
    a.label("farewell");
    a.text("SEE YOU");
}

// print, clear and the vertical-blank handler, one after the other.
void helpers(Assembler &a) {
    a.label("print");  // copy the zero-terminated text at HL to DE
    a.emit({LD_A_HLI});
    a.emit({OR_A});
    a.emit({RET_Z});
    a.emit({LD_DE_A});
    a.emit({INC_DE});
    a.rel(JR, "print");

    a.label("clear");  // store A into B bytes from HL on
    a.emit({LD_HLI_A});
    a.emit({DEC_B});
    a.rel(JR_NZ, "clear");
    a.emit({RET});

    a.label("vblank");  // count the frame and note the line the interrupt came on
    a.emit({PUSH_AF});
    a.emit({PUSH_HL});
    a.emit16(LD_HL_NN, FRAMES);
    a.emit({INC_MHL});
    a.emit({LDH_A_N, LY});
    a.emit16(LD_NN_A, LAST_LY);
    a.emit({POP_HL});
    a.emit({POP_AF});
    a.emit({RETI});

    // Scroll offsets for step0: -4, -2, 0, 2, 4, 2, 0, -2. FCH decodes to no instruction.
    a.label("wobble");
    a.emit({0xFC, 0xFE, 0x00, 0x02, 0x04, 0x02, 0x00, 0xFE});
}

// The header checksum over 0134H..014CH and the global checksum over every byte but its
// own two, stored high byte first.
void checksums(std::vector<uint8_t> &rom) {
    uint8_t x = 0;
    for (int i = 0x0134; i <= 0x014C; ++i) {
        x = static_cast<uint8_t>(x - rom[i] - 1);
    }
    rom[0x014D] = x;
    uint16_t sum = 0;
    for (int i = 0; i < ROM_SIZE; ++i) {
        if (i != 0x014E && i != 0x014F) {
            sum = static_cast<uint16_t>(sum + rom[i]);
        }
    }
    rom[0x014E] = static_cast<uint8_t>(sum >> 8);
    rom[0x014F] = static_cast<uint8_t>(sum & 0xFF);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_demo OUTPUT\n");
        return 1;
    }
    Assembler a;
    vectors(a);
    header(a);
    mainLoop(a);
    dispatch(a);
    helpers(a);
    a.resolve();
    checksums(a.rom());

    std::FILE *out = std::fopen(argv[1], "wb");
    if (out == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    size_t written = std::fwrite(a.rom().data(), 1, a.rom().size(), out);
    if (std::fclose(out) != 0 || written != a.rom().size()) {
        std::fprintf(stderr, "make_demo: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
