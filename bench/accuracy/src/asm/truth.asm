; A small banked program (MBC1, 4 banks) whose every byte's kind is known: each SECTION's
; name begins with the kind of what it holds (Code, Data, Text, Gfx, Table, Fill), so the
; linker's map says what every byte of the image is; bytes in no section are padding (fill).
; It is built to be hard to disassemble: a far-call trampoline in bank 0 that switches to
; the bank in B and jumps through HL, code entered away from 4000H, calls from the switched
; banks into bank 0, a timer handler that runs past its 8-byte vector, jp hl dispatch
; through pointer tables, an OAM DMA routine that runs only from HRAM, text and pointer
; tables beside code, graphics, and fill of 00H and FFH. A button pressed picks what the
; main loop does each frame, so an emulator trace with presses reaches every bank.

DEF rP1   EQU $FF00
DEF rTAC  EQU $FF07
DEF rIF   EQU $FF0F
DEF rLCDC EQU $FF40
DEF rSCX  EQU $FF43
DEF rLY   EQU $FF44
DEF rDMA  EQU $FF46
DEF rBGP  EQU $FF47
DEF rIE   EQU $FFFF
DEF rROMB EQU $2000
DEF SCREEN EQU $9800

SECTION "Vars", WRAM0
wState:   db
wKeys:    db
wTicks:   db
wFrame:   db
wCounter: db
wSum:     db

SECTION "Shadow OAM", WRAM0, ALIGN[8]
wShadowOAM: ds 160

SECTION "HRAM vars", HRAM
hCurBank: db

; ---------------------------------------------------------------- bank 0: vectors, header

SECTION "Code RST 00", ROM0[$0000]
    jp Start

SECTION "Code VBlank vector", ROM0[$0040]
    jp VBlank

SECTION "Code STAT vector", ROM0[$0048]
    reti

; The timer handler sits in its vector and runs on over the serial vector's 8 bytes.
SECTION "Code Timer handler", ROM0[$0050]
TimerHandler:
    push af
    ld a, [wTicks]
    inc a
    ld [wTicks], a
    pop af
    reti

SECTION "Code entry", ROM0[$0100]
    nop
    jp Start

SECTION "Data header", ROM0[$0104]
    ds $0150 - $0104, 0

; ---------------------------------------------------------------- bank 0: main program

SECTION "Code main", ROM0[$0150]
Start:
    di
    ld sp, $E000
.waitVBlank
    ldh a, [rLY]
    cp 144
    jr c, .waitVBlank
    xor a
    ldh [rLCDC], a
    ld [wState], a
    ld [wKeys], a
    ld [wTicks], a
    ld [wFrame], a
    ld [wCounter], a
    ld a, 1
    ldh [hCurBank], a
    ld [rROMB], a

    ld hl, DmaRoutineRom
    ld de, hDmaRoutine
    ld bc, DmaRoutineEnd - DmaRoutineRom
    call MemCopy
    ld hl, wShadowOAM
    ld bc, 160
    call MemClear

    ld b, BANK(LoadTiles)
    ld hl, LoadTiles
    call FarCall
    ld b, BANK(DrawTexts)
    ld hl, DrawTexts
    call FarCall

    ld a, %11100100
    ldh [rBGP], a
    ld a, $91
    ldh [rLCDC], a
    ld a, %101
    ldh [rTAC], a
    ld a, %101
    ldh [rIE], a
    xor a
    ldh [rIF], a
    ei

MainLoop:
    halt
    nop
    call ReadJoypad
    and a
    jr z, .same
    ld b, 0
.lowestBit
    rrca
    jr c, .found
    inc b
    jr .lowestBit
.found
    ld a, b
    ld [wState], a
.same
    ld a, [wState]
    ld hl, StateTable
    call TableJump
    jr MainLoop

; Jumps to entry A of the table of addresses at HL.
TableJump:
    add a, a
    add a, l
    ld l, a
    jr nc, .noCarry
    inc h
.noCarry
    ld a, [hl+]
    ld h, [hl]
    ld l, a
    jp hl

; Calls HL in bank B and comes back to the bank that was mapped before.
FarCall:
    ldh a, [hCurBank]
    push af
    ld a, b
    ldh [hCurBank], a
    ld [rROMB], a
    call CallHL
    pop af
    ldh [hCurBank], a
    ld [rROMB], a
    ret
CallHL:
    jp hl

SECTION "Table states", ROM0
StateTable:
    dw StateCount, StateScroll, StateSum, StateAnimate
    dw StateRight, StateLeft, StateScroll, StateSum

SECTION "Code states", ROM0
StateCount:
    ld a, [wCounter]
    inc a
    ld [wCounter], a
    ld hl, SCREEN + 32 * 10 + 2
    jp PutHex

StateScroll:
    ld b, BANK(ScrollText)
    ld hl, ScrollText
    jp FarCall

StateSum:
    ld b, BANK(SumWave)
    ld hl, SumWave
    jp FarCall

StateAnimate:
    ld b, BANK(AnimateTile)
    ld hl, AnimateTile
    jp FarCall

StateRight:
    ld b, BANK(Dispatch3)
    ld hl, Dispatch3
    jp FarCall

StateLeft:
    ld b, BANK(ShowFrame)
    ld hl, ShowFrame
    jp FarCall

SECTION "Code interrupts", ROM0
VBlank:
    push af
    push bc
    push de
    push hl
    call hDmaRoutine
    ld a, [wFrame]
    inc a
    ld [wFrame], a
    pop hl
    pop de
    pop bc
    pop af
    reti

SECTION "Text bank 0", ROM0
VersionText:
    db "V1 TRUTH", 0

SECTION "Code library", ROM0
; Copies BC bytes from HL to DE.
MemCopy:
    ld a, b
    or c
    ret z
    ld a, [hl+]
    ld [de], a
    inc de
    dec bc
    jr MemCopy

; Clears BC bytes at HL.
MemClear:
    ld a, b
    or c
    ret z
    xor a
    ld [hl+], a
    dec bc
    jr MemClear

; Writes A as two hex digit tiles (tiles 0-15) at HL.
PutHex:
    ld b, a
    swap a
    and $0F
    ld [hl+], a
    ld a, b
    and $0F
    ld [hl], a
    ret

; Writes the zero-ended string at HL (in the bank mapped now) to the screen at DE; a
; character's tile is its code less 32, folded into the 48 tiles there are.
PutString:
    ld a, [hl+]
    and a
    ret z
    sub 32
    cp 48
    jr c, .inRange
    sub 32
.inRange
    ld [de], a
    inc de
    jr PutString

; Newly pressed buttons in A: bits 0-3 A, B, Select, Start; 4-7 Right, Left, Up, Down.
ReadJoypad:
    ld a, $20
    ldh [rP1], a
    ldh a, [rP1]
    ldh a, [rP1]
    cpl
    and $0F
    swap a
    ld b, a
    ld a, $10
    ldh [rP1], a
    ldh a, [rP1]
    ldh a, [rP1]
    ldh a, [rP1]
    ldh a, [rP1]
    cpl
    and $0F
    or b
    ld b, a
    ld a, $30
    ldh [rP1], a
    ld a, [wKeys]
    cpl
    and b
    ld c, a
    ld a, b
    ld [wKeys], a
    ld a, c
    ret

; Never called: code that only a reading of the program, not a run, can find.
Unused:
    ld hl, VersionText
    ld de, SCREEN
    jp PutString

; The OAM DMA routine: kept in ROM, copied to HRAM at start and run only from there.
SECTION "Code OAM DMA routine", ROM0
DmaRoutineRom:
LOAD "HRAM DMA routine", HRAM
hDmaRoutine:
    ld a, HIGH(wShadowOAM)
    ldh [rDMA], a
    ld a, 40
.wait
    dec a
    jr nz, .wait
    ret
ENDL
DmaRoutineEnd:

SECTION "Fill bank 0 FF", ROM0
    ds 256, $FF

SECTION "Data bank 0 squares", ROM0
Squares:
FOR N, 64
    db (N * N) & $FF
ENDR

SECTION "Fill bank 0 zero", ROM0
    ds 128, 0

; ---------------------------------------------------------------- bank 1: graphics

SECTION "Gfx tiles", ROMX[$4000], BANK[1]
Tiles:
FOR T, 48
FOR R, 8
    db ((T * 37 + R * 11) ^ (R << 4)) & $FF, ((T * 13) + (R * R)) & $FF
ENDR
ENDR
TilesEnd:

SECTION "Code bank 1", ROMX[$5000], BANK[1]
LoadTiles:
    ld hl, Tiles
    ld de, $8000
    ld bc, TilesEnd - Tiles
    call MemCopy
    ld hl, SCREEN
    ld bc, 32 * 18
    jp MemClear

AnimateTile:
    ld a, [wFrame]
    ld hl, $8000 + 16 * 47
    ld b, 16
.row
    ld [hl+], a
    rlca
    dec b
    jr nz, .row
    ld a, [wFrame]
    ld hl, SCREEN + 32 * 12 + 4
    jp PutHex

SECTION "Fill bank 1", ROMX, BANK[1]
    ds 512, 0

; ---------------------------------------------------------------- bank 2: text

SECTION "Text bank 2", ROMX[$4000], BANK[2]
Title:
    db "SEE THE WHOLE CARTRIDGE", 0
Line2:
    db "CODE AND DATA APART", 0
Line3:
    db "PRESS A B START SELECT", 0

SECTION "Table text lines", ROMX, BANK[2]
TextLines:
    dw Title, SCREEN + 32 * 1 + 1
    dw Line2, SCREEN + 32 * 3 + 1
    dw Line3, SCREEN + 32 * 5 + 0
TextLinesEnd:

; Entered at its own address, well past 4000H: a jump, not a fall from the bank's start.
SECTION "Code bank 2", ROMX[$4321], BANK[2]
DrawTexts:
    ld hl, TextLines
    ld c, (TextLinesEnd - TextLines) / 4
.line
    ld a, [hl+]
    ld e, a
    ld a, [hl+]
    ld d, a
    push hl
    ld a, [hl+]
    ld h, [hl]
    ld l, a
    push bc
    ld b, h
    ld c, l
    ld h, d
    ld l, e
    ld d, b
    ld e, c
    pop bc
    call PutString
    pop hl
    inc hl
    inc hl
    dec c
    jr nz, .line
    ret

ScrollText:
    ldh a, [rSCX]
    inc a
    ldh [rSCX], a
    ret

; ---------------------------------------------------------------- bank 3: tables

SECTION "Data wave", ROMX[$4000], BANK[3]
Wave:
FOR N, 256
    db (N * 5 + (N >> 3) * (N >> 3)) & $FF
ENDR

SECTION "Fill bank 3", ROMX[$4100], BANK[3]
    ds 1024, $FF

SECTION "Table bank 3 handlers", ROMX[$6000], BANK[3]
Handlers3:
    dw Handler3A, Handler3B, Handler3C, Handler3D

SECTION "Code bank 3", ROMX[$6123], BANK[3]
SumWave:
    ld a, [wTicks]
    ld l, a
    ld h, HIGH(Wave)
    ld b, 16
    xor a
.add
    add a, [hl]
    inc l
    dec b
    jr nz, .add
    ld [wSum], a
    ld hl, SCREEN + 32 * 14 + 2
    jp PutHex

Dispatch3:
    ld a, [wFrame]
    and 3
    ld hl, Handlers3
    jp TableJump

Handler3A:
    ld a, [wTicks]
    jr Show3
Handler3B:
    ld a, [wSum]
    jr Show3
Handler3C:
    ld a, [wCounter]
    jr Show3
Handler3D:
    ld a, [wState]
Show3:
    ld hl, SCREEN + 32 * 16 + 2
    jp PutHex

ShowFrame:
    ld a, [wFrame]
    ld hl, SCREEN + 32 * 16 + 8
    call PutHex
    ld hl, Squares
    ld a, [wFrame]
    and 63
    add a, l
    ld l, a
    jr nc, .noCarry
    inc h
.noCarry
    ld a, [hl]
    ld hl, SCREEN + 32 * 16 + 12
    jp PutHex
