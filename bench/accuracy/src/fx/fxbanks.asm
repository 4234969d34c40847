; FXBANKS (MBC5, 8 banks): a dispatcher whose bank is computed at run time, the way
; GBDK 2.x and sdcc programs run the entry of each bank: the bank number is counted up
; (`inc a`), written to 2000H, and 4000H called, for banks 1 to 5. Each of those banks starts
; with code at 4000H that calls on into its own bank and into bank 0; banks 6 and 7 are
; never called and hold text and graphics from 4000H.

INCLUDE "fx.inc"

DEF LAST_CODE_BANK EQU 5

SECTION "Vars", WRAM0
wBank:  db
wSum:   db
wSeen:  ds LAST_CODE_BANK + 1

SECTION "Code setup", ROM0[$0200]
Setup:
    xor a
    ld [wSum], a
    ret

; Once a frame: the entry at 4000H of each bank from 1 to LAST_CODE_BANK.
Frame:
    xor a
.next
    inc a
    ld [wBank], a
    ld [rROMB], a
    call $4000
    ld a, [wBank]
    cp LAST_CODE_BANK
    jr nz, .next
    ret

; Adds A to the sum and marks the bank mapped now as seen.
AddSum:
    ld hl, wSum
    add a, [hl]
    ld [hl], a
    ld a, [wBank]
    ld e, a
    ld d, 0
    ld hl, wSeen
    add hl, de
    inc [hl]
    ret

; Each bank's entry, its data, and a routine of its own that only the entry calls, placed
; elsewhere in each bank.
FOR BNK, 1, LAST_CODE_BANK + 1
SECTION "Code bank {d:BNK} entry", ROMX[$4000], BANK[BNK]
Entry{d:BNK}:
    ld a, BNK
    call AddSum
    call Local{d:BNK}
    ret

SECTION "Data bank {d:BNK}", ROMX[$4010], BANK[BNK]
FOR N, 64 * BNK
    db (N * (BNK + 2) + BNK) & $FF
ENDR

SECTION "Text bank {d:BNK}", ROMX[$4010 + 64 * BNK], BANK[BNK]
    db "BANK {d:BNK} TEXT BETWEEN ITS ENTRY AND ITS ROUTINE", 0

SECTION "Code bank {d:BNK} routine", ROMX[$4400 + $100 * BNK], BANK[BNK]
Local{d:BNK}:
    ld a, [wSum]
    xor BNK * 17
    ld [wSum], a
    ret
ENDR

SECTION "Text bank 6", ROMX[$4000], BANK[6]
    db "BANK SIX IS NEVER CALLED: TEXT AT 4000H", 0

SECTION "Gfx bank 7", ROMX[$4000], BANK[7]
FOR N, 1024
    db (N * 5 ^ (N >> 3)) & $FF
ENDR
