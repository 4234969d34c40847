; FXTABLE (32 KB, no MBC): tables of handler addresses in ROM, dispatched through restarts
; and `jp hl`:
;   A   `rst $08`: a routine that scales the index in A (add a, a), adds it to the table at
;       HL and jumps through the entry
;   B   the caller scales the index, loads the entry and jumps by `rst $18` (`jp hl`)
;   C   a 1-based index (1 to 4) into `HandlersC - 2`, then `rst $18`
;   I   `rst $00` with the table inline behind it: the routine pops the table's address
;   S   a state machine: the mode picks, from one table, a pointer to another table, that
;       of the mode's states, and the state picks the handler in it (`rst $08`)
; Handlers lie behind text and data, so only the tables lead to them.

INCLUDE "fx.inc"

SECTION "Vars", WRAM0
wIndex: db
wMode:  db
wState: db
wSum:   db

SECTION "Code rst 00", ROM0[$0000]
    jp JumpInline

SECTION "Code rst 08", ROM0[$0008]
    jp JumpTable

SECTION "Code rst 18", ROM0[$0018]
    jp hl

SECTION "Code dispatch", ROM0[$0200]
; Jumps to entry A of the table whose address the caller's `rst $00` pushed.
JumpInline:
    pop hl
; Jumps to entry A of the table at HL.
JumpTable:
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

Setup:
    xor a
    ld [wIndex], a
    ld [wMode], a
    ld [wState], a
    ld [wSum], a
    ret

; Once a frame: every dispatch with the index of this frame (0 to 3).
Frame:
    ld a, [wIndex]
    inc a
    and 3
    ld [wIndex], a
    ld hl, HandlersA
    rst $08
    ld a, [wIndex]
    add a, a
    ld c, a
    ld b, 0
    ld hl, HandlersB
    add hl, bc
    ld a, [hl+]
    ld h, [hl]
    ld l, a
    rst $18
    ld a, [wIndex]
    inc a
    add a, a
    ld e, a
    ld d, 0
    ld hl, HandlersC - 2
    add hl, de
    ld a, [hl+]
    ld h, [hl]
    ld l, a
    rst $18
    call InlineDispatch
    jp StateMachine

; The handler of this frame's index from the table behind the restart.
InlineDispatch:
    ld a, [wIndex]
    rst $00
.truth_table_inline
    dw HandlerI0, HandlerI1, HandlerI2, HandlerI3
.truth_code_after

; Runs the handler of the state and mode now; the handlers move the machine on.
StateMachine:
    ld a, [wMode]
    add a, a
    ld e, a
    ld d, 0
    ld hl, ModeTables
    add hl, de
    ld a, [hl+]
    ld h, [hl]
    ld l, a
    ld a, [wState]
    rst $08
    ret

; Adds A to the sum.
AddSum:
    ld hl, wSum
    add a, [hl]
    ld [hl], a
    ret

SECTION "Table handlers A", ROM0[$0300]
HandlersA:
    dw HandlerA0, HandlerA1, HandlerA2, HandlerA3
HandlersB:
    dw HandlerB0, HandlerB1, HandlerB2, HandlerB3
HandlersC:
    dw HandlerC1, HandlerC2, HandlerC3, HandlerC4
ModeTables:
    dw Mode0States, Mode1States, Mode2States
Mode0States:
    dw M0S0, M0S1, M0S2
Mode1States:
    dw M1S0, M1S1
Mode2States:
    dw M2S0, M2S1, M2S2, M2S3

SECTION "Text dispatch", ROM0[$0400]
    db "HANDLERS LIE BEHIND THIS TEXT; ONLY THE TABLES NAME THEM", 0

; A handler that adds VALUE to the sum.
MACRO HANDLER
\1:
    ld a, \2
    jp AddSum
ENDM

SECTION "Code handlers A", ROM0[$0440]
    HANDLER HandlerA0, 1
    HANDLER HandlerA1, 2
    HANDLER HandlerA2, 3
    HANDLER HandlerA3, 4

SECTION "Data squares", ROM0[$0480]
FOR N, 64
    db (N * N) & $FF
ENDR

SECTION "Code handlers B", ROM0[$04C0]
    HANDLER HandlerB0, 5
    HANDLER HandlerB1, 6
    HANDLER HandlerB2, 7
    HANDLER HandlerB3, 8

SECTION "Text handlers", ROM0[$0500]
    db "MORE TEXT BETWEEN HANDLERS", 0

SECTION "Code handlers C", ROM0[$0540]
    HANDLER HandlerC1, 9
    HANDLER HandlerC2, 10
    HANDLER HandlerC3, 11
    HANDLER HandlerC4, 12

SECTION "Gfx handlers", ROM0[$0580]
FOR N, 128
    db (N * 37 ^ N >> 2) & $FF
ENDR

SECTION "Code handlers I", ROM0[$0600]
    HANDLER HandlerI0, 13
    HANDLER HandlerI1, 14
    HANDLER HandlerI2, 15
    HANDLER HandlerI3, 16

SECTION "Fill handlers", ROM0[$0640]
    ds 64, 0

; A state's handler: moves to state NEXT of mode MODE.
MACRO STATE
\1:
    ld a, \2
    ld [wState], a
    ld a, \3
    ld [wMode], a
    ret
ENDM

SECTION "Code states", ROM0[$0680]
    STATE M0S0, 1, 0
    STATE M0S1, 2, 0
    STATE M0S2, 0, 1
    STATE M1S0, 1, 1
    STATE M1S1, 0, 2
    STATE M2S0, 1, 2
    STATE M2S1, 2, 2
    STATE M2S2, 3, 2
    STATE M2S3, 0, 0
