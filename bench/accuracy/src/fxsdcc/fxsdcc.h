/* What the banks of the sdcc fixture share. */
#ifndef FXSDCC_H
#define FXSDCC_H

typedef void (*handler)(unsigned char);
typedef void (*callback)(void);

extern unsigned char total;
extern unsigned char frame;

void add_total(unsigned char value);
/* There is one slot, so a new callback replaces the last, even while that one is running. */
void set_callback(callback fn);
void tick_even(void);
void for_each(const unsigned char *values, unsigned char count, handler fn);

void bank1_work(unsigned char value) __banked;
void bank1_install(void) __banked;
void bank2_describe(unsigned char value) __banked;
/* Returns 1 or 2, a valid index into bank1_work's three handlers: 7 goes to pick_high, giving 0 +
   1. */
unsigned char bank2_pick(unsigned char value) __banked;

#endif
