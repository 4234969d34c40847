/* Bank 2 of the sdcc fixture: strings, a table of pointers to them, and a table of this
   bank's pickers called through function pointers. */
#pragma bank 2
#include "fxsdcc.h"

unsigned char screen_line[12];

static const char *const names[4] = {"ADDING", "XORING", "TAKING", "TURNING"};

static unsigned char pick_low(unsigned char v) { return v & 1; }
static unsigned char pick_high(unsigned char v) { return (v >> 7) & 1; }

typedef unsigned char (*picker)(unsigned char);
static const picker pickers[2] = {pick_low, pick_high};

void bank2_describe(unsigned char value) __banked
{
    const char *name = names[value & 3];
    unsigned char i = 0;
    while (*name != 0 && i < sizeof screen_line) {
        screen_line[i++] = *name++;
    }
}

unsigned char bank2_pick(unsigned char value) __banked
{
    return pickers[(value >> 2) & 1](value) + 1;
}
