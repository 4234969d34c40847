/* Bank 2 of the sdcc truth program: strings and the table of pointers to them. */
#pragma bank 2
#include "truth.h"

static const char *const names[] = {
    "WAITING", "COUNTING", "BONUS", "HALVING", "SHOWING", "ADDING", "FLIPPING",
};

void describe(unsigned char which) __banked
{
    const char *name = names[which < 7 ? which : 0];
    unsigned char i = 10;
    while (*name != 0 && i < 20) {
        screen_line[i++] = *name++;
    }
}
