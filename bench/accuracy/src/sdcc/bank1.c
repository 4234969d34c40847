/* Bank 1 of the sdcc truth program: the game states, called from bank 0 through the
   far-call routine and calling back into bank 0. */
#pragma bank 1
#include "truth.h"

static unsigned char x;
static unsigned char y;

static const unsigned char bonus[8] = {10, 20, 40, 80, 15, 25, 45, 85};

void run_state(unsigned char which, unsigned char step) __banked
{
    switch (which) {
    case 0:
        put_hex(12, step);
        break;
    case 1:
        add_score(step);
        break;
    case 2:
        add_score(bonus[step & 7]);
        break;
    case 3:
        score = (unsigned char)(score >> 1);
        put_hex(2, score);
        break;
    case 4:
        put_hex(4, step);
        break;
    case 5:
        add_score(x + y);
        break;
    case 6:
        score ^= step;
        break;
    default:
        state = 0;
        break;
    }
}

void move_player(unsigned char arrows) __banked
{
    switch (arrows) {
    case 1: ++x; break;
    case 2: --x; break;
    case 4: --y; break;
    case 8: ++y; break;
    case 5: --y; ++x; break;
    case 9: ++y; ++x; break;
    default: return;
    }
    put_hex(6, x);
    put_hex(8, y);
}
