; FXCOPY (MBC5, 4 banks): code copied to RAM from a switched bank and run there. Bank 2
; holds two 256-byte blocks, both written for C000H; each frame the block of the frame's
; parity is chosen by computing its address (the parity added to the first block's high
; byte), copied to C000H and called. Block A calls a routine of bank 0 that only it calls;
; block B maps bank 3, calls a bank-3 routine that only it calls, maps bank 2 again and
; fires `rst $30`, a restart that only it fires.

INCLUDE "fx.inc"

DEF RAM_CODE EQU $C000

SECTION "Vars", WRAM0[$C100]
wParity: db
wSum:    db
wRst:    db

SECTION "Code rst 30", ROM0[$0030]
    ld hl, wRst
    inc [hl]
    ret

SECTION "Code setup", ROM0[$0200]
Setup:
    xor a
    ld [wParity], a
    ld [wSum], a
    ld [wRst], a
    ret

; Once a frame: the block of this frame's parity, copied to RAM and run.
Frame:
    ld a, [wParity]
    xor 1
    ld [wParity], a
    ld a, BANK(BlockA)
    ld [rROMB], a
    ld a, [wParity]
    add a, HIGH(BlockA)
    ld h, a
    ld l, 0
    ld de, RAM_CODE
    ld bc, 256
.copy
    ld a, [hl+]
    ld [de], a
    inc de
    dec bc
    ld a, b
    or c
    jr nz, .copy
    jp RAM_CODE

; Called only from block A, in RAM.
OnlyFromRam:
    ld a, [wSum]
    add a, 3
    ld [wSum], a
    ret

SECTION "Text bank 0", ROM0[$0300]
    db "BANK 0 TEXT", 0

; ---------------------------------------------------------------- bank 2: the blocks

SECTION "Code block A", ROMX[$4000], BANK[2]
BlockA:
LOAD UNION "RAM code", WRAM0[RAM_CODE]
RamA:
    ld a, [wSum]
    inc a
    ld [wSum], a
    call OnlyFromRam
    ret
ENDL

SECTION "Code block B", ROMX[$4100], BANK[2]
BlockB:
LOAD UNION "RAM code", WRAM0[RAM_CODE]
RamB:
    ld a, 3
    ld [rROMB], a
    call OnlyFromRamBank3
    ld a, 2
    ld [rROMB], a
    rst $30
    ret
ENDL

SECTION "Text bank 2", ROMX[$4200], BANK[2]
    db "BANK 2 TEXT BEHIND THE TWO BLOCKS", 0

; ---------------------------------------------------------------- bank 1 and 3

SECTION "Text bank 1", ROMX[$4000], BANK[1]
    db "BANK 1 HOLDS ONLY TEXT AND DATA", 0

SECTION "Data bank 1", ROMX[$4100], BANK[1]
FOR N, 256
    db (N * 41 + 5) & $FF
ENDR

SECTION "Data bank 3", ROMX[$4000], BANK[3]
FOR N, 512
    db (N * 17 ^ (N >> 4)) & $FF
ENDR

SECTION "Code bank 3", ROMX[$4321], BANK[3]
; Called only from block B, in RAM, with bank 3 mapped by it.
OnlyFromRamBank3:
    ld a, [wSum]
    add a, 5
    ld [wSum], a
    ret
