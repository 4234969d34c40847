/* What the banks of the sdcc truth program share. */
#ifndef TRUTH_H
#define TRUTH_H

#define JOYPAD (*(volatile unsigned char *)0xFF00)

extern unsigned char state;
extern unsigned char score;
extern unsigned char screen_line[20];

void put_hex(unsigned char at, unsigned char value);
void add_score(unsigned char points);

void run_state(unsigned char which, unsigned char step) __banked;
void move_player(unsigned char arrows) __banked;
void describe(unsigned char which) __banked;

#endif
