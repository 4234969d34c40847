/* Bank 1 of the sdcc fixture: a table of this bank's own handlers, called through
   function pointers while the bank is mapped, a banked call on into bank 2, and a callback
   of this bank installed for bank 0 to call (bank 1 is the bank mapped whenever no banked
   call runs), which hands the callback back to bank 0's. */
#pragma bank 1
#include "fxsdcc.h"

static unsigned char last;

static void b1_double(unsigned char v) { last = (unsigned char)(v << 1); }
static void b1_invert(unsigned char v) { last = (unsigned char)~v; }
static void b1_keep(unsigned char v) { last = v; }

static const handler bank1_handlers[3] = {b1_double, b1_invert, b1_keep};

static const unsigned char bank1_values[6] = {7, 14, 21, 28, 35, 42};

static void show_last(void)
{
    add_total(last);
    set_callback(tick_even);
}

void bank1_work(unsigned char value) __banked
{
    unsigned char which = value & 3;
    if (which == 3) {
        which = bank2_pick(value);
    }
    bank1_handlers[which](value);
    for_each(bank1_values, sizeof bank1_values, add_total);
}

void bank1_install(void) __banked
{
    set_callback(show_last);
}
