/* The sdcc fixture: compiled C that reaches its code through function pointers. A table
   of handlers in ROM indexed by the frame count, a table of structures of function
   pointers (a mode's start and step), a callback kept in RAM that each callback replaces,
   a function pointer handed to a routine that calls it for each value of an array, and
   __banked functions in banks 1 and 2 called through the runtime's banked-call helper,
   which calls through `rst 0x20`. */
#include "fxsdcc.h"

volatile unsigned char vblank_count;
unsigned char total;
unsigned char frame;
static callback on_frame;
static unsigned char mode_value;

static const unsigned char steps[8] = {3, 1, 4, 1, 5, 9, 2, 6};

static void h_add(unsigned char v) { total += v; }
static void h_xor(unsigned char v) { total ^= v; }
static void h_sub(unsigned char v) { total -= v; }
static void h_rotate(unsigned char v) { total = (unsigned char)((total << 1) | (v & 1)); }

static const handler handlers[4] = {h_add, h_xor, h_sub, h_rotate};

struct mode {
    void (*start)(void);
    unsigned char (*step)(unsigned char);
};

static void start_counting(void) { mode_value = 0; }
static unsigned char step_counting(unsigned char v) { return ++mode_value + v; }
static void start_doubling(void) { mode_value = 1; }
static unsigned char step_doubling(unsigned char v) { return (unsigned char)(mode_value << 1) ^ v; }

static const struct mode modes[2] = {
    {start_counting, step_counting},
    {start_doubling, step_doubling},
};

static void tick_odd(void);

void tick_even(void)
{
    total += 2;
    set_callback(tick_odd);
}

static void tick_odd(void)
{
    total += 1;
    set_callback(tick_even);
}

void add_total(unsigned char value) { total += value; }

void set_callback(callback fn) { on_frame = fn; }

void for_each(const unsigned char *values, unsigned char count, handler fn)
{
    unsigned char i;
    for (i = 0; i < count; ++i) {
        fn(values[i]);
    }
}

void main(void)
{
    set_callback(tick_even);
    for (;;) {
        const struct mode *m;
        unsigned char seen = vblank_count;
        while (vblank_count == seen) {
        }
        ++frame;
        handlers[frame & 3](frame);
        on_frame();
        m = &modes[frame & 1];
        m->start();
        total += m->step(frame);
        for_each(steps, sizeof steps, handlers[(frame >> 2) & 3]);
        bank1_work(frame);
        if ((frame & 15) == 0) {
            bank1_install();
        }
        bank2_describe(frame);
    }
}
