/* The sdcc truth program: a main loop in bank 0 that reads the buttons and hands them to
   functions in banks 1 and 2 (__banked, so every call goes through the far-call routine),
   switch statements that sdcc turns into jump tables, constant tables and strings. */
#include "truth.h"

volatile unsigned char vblank_count;
unsigned char state;
unsigned char score;
unsigned char last_keys;
unsigned char screen_line[20];
static unsigned char frames = 1;

static const unsigned char steps[16] = {
    1, 1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 144, 233, 121, 98, 219,
};

static const char greeting[] = "SDCC TRUTH";

static unsigned char read_keys(void)
{
    unsigned char keys;
    JOYPAD = 0x20;
    keys = (unsigned char)(~JOYPAD & 0x0F) << 4;
    JOYPAD = 0x10;
    keys |= ~JOYPAD & 0x0F;
    keys |= ~JOYPAD & 0x0F;
    JOYPAD = 0x30;
    return keys;
}

void put_hex(unsigned char at, unsigned char value)
{
    static const char digits[] = "0123456789ABCDEF";
    screen_line[at] = digits[value >> 4];
    screen_line[at + 1] = digits[value & 0x0F];
}

void add_score(unsigned char points)
{
    score += points;
    put_hex(0, score);
}

static void home_state(unsigned char keys)
{
    switch (keys & 0x0F) {
    case 0x01: state = 1; break;
    case 0x02: state = 2; break;
    case 0x04: state = 3; break;
    case 0x08: state = 4; break;
    case 0x03: state = 5; break;
    case 0x05: state = 6; break;
    default: break;
    }
}

void main(void)
{
    unsigned char i;
    for (i = 0; i < sizeof greeting - 1; ++i) {
        screen_line[i] = greeting[i];
    }
    for (;;) {
        unsigned char keys;
        unsigned char seen = vblank_count;
        while (vblank_count == seen) {
        }
        ++frames;
        keys = read_keys();
        if (keys != last_keys) {
            unsigned char pressed = keys & (unsigned char)~last_keys;
            last_keys = keys;
            home_state(pressed);
            move_player(pressed >> 4);
        }
        run_state(state, steps[frames & 15]);
        if ((frames & 31) == 0) {
            describe(state);
        }
    }
}
