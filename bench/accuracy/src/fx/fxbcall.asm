; FXBCALL (MBC5, 4 banks): banked calls made the way GBDK-2020's sdcc runtime makes them.
; The caller puts the bank in E and the routine in HL and calls ___sdcc_bcall_ehl in bank 0,
; which saves the bank mapped now, maps bank E by writing it to 2000H and calls HL through
; `rst $20` (the vector is `jp hl`), then maps the saved bank again. Code in bank 1 at 4100H
; calls bank 2's routine at 4200H so, where bank 1 holds text at 4200H; bank 0 makes the
; same call, and bank 2's routine calls on into bank 3 at 4300H, where banks 1 and 2 hold
; data.

INCLUDE "fx.inc"

SECTION "Vars", WRAM0
wCount1: db
wCount2: db
wCount3: db
wSum:    db

SECTION "HRAM vars", HRAM
__current_bank: db

SECTION "Code rst 20", ROM0[$0020]
CallHL:
    jp hl

SECTION "Code bcall", ROM0[$0200]
; Calls HL in bank E; the bank mapped before is mapped again on return.
___sdcc_bcall_ehl:
    ldh a, [__current_bank]
    push af
    ld a, e
    ldh [__current_bank], a
    ld [rROMB], a
    rst $20
    pop af
    ldh [__current_bank], a
    ld [rROMB], a
    ret

SECTION "Code setup", ROM0[$0240]
Setup:
    ld a, 1
    ldh [__current_bank], a
    ld [rROMB], a
    xor a
    ld [wCount1], a
    ld [wCount2], a
    ld [wCount3], a
    ld [wSum], a
    ret

; Once a frame: bank 1's routine (which calls bank 2's), then bank 2's from bank 0.
Frame:
    ld e, BANK(Bank1Caller)
    ld hl, Bank1Caller
    call ___sdcc_bcall_ehl
    ld e, BANK(Bank2Routine)
    ld hl, Bank2Routine
    call ___sdcc_bcall_ehl
    ret

; Adds A to the sum: called from the switched banks.
AddSum:
    ld hl, wSum
    add a, [hl]
    ld [hl], a
    ret

; ---------------------------------------------------------------- bank 1

SECTION "Gfx bank 1", ROMX[$4000], BANK[1]
FOR N, 256
    db (N * 29 + 7) & $FF
ENDR

SECTION "Code bank 1 caller", ROMX[$4100], BANK[1]
Bank1Caller:
    ld hl, wCount1
    inc [hl]
    ld e, BANK(Bank2Routine)
    ld hl, Bank2Routine
    call ___sdcc_bcall_ehl
    ld a, [wCount1]
    jp AddSum

SECTION "Text bank 1", ROMX[$4200], BANK[1]
    db "BANK ONE TEXT AT 4200H: THIS IS NOT CODE, WHATEVER BANK 2 HOLDS HERE. "
    db "A READING THAT KEEPS BANK 1 MAPPED ACROSS THE CALL TRACES THESE LETTERS.", 0

SECTION "Table bank 1", ROMX[$4300], BANK[1]
FOR N, 64
    dw $8000 + N * 16
ENDR

; ---------------------------------------------------------------- bank 2

SECTION "Text bank 2", ROMX[$4000], BANK[2]
    db "BANK TWO OPENS WITH TEXT, ITS CODE STARTS AT 4200H", 0

SECTION "Code bank 2 routine", ROMX[$4200], BANK[2]
Bank2Routine:
    ld hl, wCount2
    inc [hl]
    ld e, BANK(Bank3Routine)
    ld hl, Bank3Routine
    call ___sdcc_bcall_ehl
    ld a, [wCount2]
    add a, a
    jp AddSum

SECTION "Data bank 2", ROMX[$4300], BANK[2]
FOR N, 128
    db (N * N + 3) & $FF
ENDR

; ---------------------------------------------------------------- bank 3

SECTION "Gfx bank 3", ROMX[$4000], BANK[3]
FOR N, 512
    db (N * 13 ^ (N >> 2)) & $FF
ENDR

SECTION "Code bank 3 routine", ROMX[$4300], BANK[3]
Bank3Routine:
    ld hl, wCount3
    inc [hl]
    ld a, [hl]
    and 3
    ld a, [wCount3]
    jr nz, .odd
    cpl
.odd
    jp AddSum
