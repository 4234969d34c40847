; FXFAR (MBC5, 4 banks): far calls through trampolines that are not one routine.
;   FarCallB      bank in B, target in HL; the bank is mapped by a nested call (MapBank)
;                 and HL is called through `rst $38` (the vector is `jp hl`)
;   FarCallA      bank in A, target in HL; `rst $28` maps bank A, `rst $38` calls HL
;   FarCallStack  bank and target pushed by the caller (target, then the bank in A of a
;                 pushed AF); the trampoline reads them with `ld hl, sp+3`, maps the bank,
;                 pushes the return to its own restore code and jumps through HL
;   FarInline     `call FarInline` followed by `db bank` and `dw target`; the trampoline
;                 pops the return address, reads them and returns past them
; Every target lies where the other banks hold text or data, and the targets call each
; other across banks.

INCLUDE "fx.inc"

SECTION "Vars", WRAM0
wSum:   db
wCalls: db

SECTION "HRAM vars", HRAM
hBank: db

SECTION "Code rst 28", ROM0[$0028]
; Maps bank A.
MapBankRst:
    ldh [hBank], a
    ld [rROMB], a
    ret

SECTION "Code rst 38", ROM0[$0038]
    jp hl

SECTION "Code trampolines", ROM0[$0200]
; Calls HL in bank B.
FarCallB:
    ldh a, [hBank]
    push af
    ld a, b
    call MapBank
    rst $38
    pop af
    jp MapBank

; Maps bank A (a routine, not the restart).
MapBank:
    ldh [hBank], a
    ld [rROMB], a
    ret

; Calls HL in bank A.
FarCallA:
    ld c, a
    ldh a, [hBank]
    push af
    ld a, c
    rst $28
    rst $38
    pop af
    rst $28
    ret

; Calls the routine pushed before the call in the bank pushed after it (in A of a pushed
; AF); the caller drops both words on return.
FarCallStack:
    ld hl, sp+3
    ld a, [hl+]
    ld b, a
    ld a, [hl+]
    ld h, [hl]
    ld l, a
    ldh a, [hBank]
    push af
    ld a, b
    ldh [hBank], a
    ld [rROMB], a
    ld de, FarRestore
    push de
    jp hl

; Maps the bank on the stack again and returns.
FarRestore:
    pop af
    ldh [hBank], a
    ld [rROMB], a
    ret

; Calls the routine whose bank and address follow the call (db bank, dw address) and
; returns past them.
FarInline:
    pop hl
    ld a, [hl+]
    ld b, a
    ld a, [hl+]
    ld e, a
    ld a, [hl+]
    ld d, a
    push hl
    ldh a, [hBank]
    push af
    ld a, b
    ldh [hBank], a
    ld [rROMB], a
    ld hl, FarRestore
    push hl
    ld h, d
    ld l, e
    jp hl

SECTION "Code setup", ROM0[$0280]
Setup:
    ld a, 1
    ldh [hBank], a
    ld [rROMB], a
    xor a
    ld [wSum], a
    ld [wCalls], a
    ret

; Once a frame, each trampoline from bank 0.
Frame:
    ld b, BANK(TargetB)
    ld hl, TargetB
    call FarCallB
    ld a, BANK(TargetA)
    ld hl, TargetA
    call FarCallA
    ld hl, TargetStack
    push hl
    ld a, BANK(TargetStack)
    push af
    call FarCallStack
    add sp, 4
    call FarInline
.truth_data_args
    db BANK(TargetInline)
    dw TargetInline
.truth_code_back
    ld hl, wCalls
    inc [hl]
    ret

; Adds A to the sum: called from the switched banks.
AddSum:
    ld hl, wSum
    add a, [hl]
    ld [hl], a
    ret

; ---------------------------------------------------------------- bank 1
; The targets lie at 4100H (bank 1), 4300H (bank 2), 4500H and 4700H (bank 3) and 4900H
; (bank 2); at each of these addresses the other banks hold text or data.

SECTION "Text bank 1", ROMX[$4000], BANK[1]
    db "BANK ONE: TEXT, AND DATA WHERE BANK 2 AND 3 HOLD THE TARGETS OF THE FAR CALLS.", 0

SECTION "Code bank 1 target", ROMX[$4100], BANK[1]
; Reached through FarCallB; calls on into bank 3 through FarInline.
TargetB:
    ld a, 1
    call AddSum
    call FarInline
.truth_data_args
    db BANK(TargetDeep)
    dw TargetDeep
.truth_code_back
    ret

SECTION "Data bank 1", ROMX[$4200], BANK[1]
FOR N, $A00
    db (N * 7 + (N >> 8)) & $FF
ENDR

; ---------------------------------------------------------------- bank 2

SECTION "Data bank 2", ROMX[$4000], BANK[2]
FOR N, $300
    db (N * 3 ^ (N >> 1)) & $FF
ENDR

SECTION "Code bank 2 target", ROMX[$4300], BANK[2]
; Reached through FarCallA; calls bank 3 through FarCallB.
TargetA:
    ld a, 2
    call AddSum
    ld b, BANK(TargetStackDeep)
    ld hl, TargetStackDeep
    jp FarCallB

SECTION "Text bank 2", ROMX[$4400], BANK[2]
REPT 18
    db "BANK TWO TEXT BETWEEN 4400H AND 4900H, WHERE BANK 3 HAS TWO TARGETS. "
ENDR
    db 0

SECTION "Code bank 2 inline target", ROMX[$4900], BANK[2]
; Reached through FarInline from bank 0 and through FarCallStack from bank 3.
TargetInline:
    ld a, 6
    jp AddSum

; ---------------------------------------------------------------- bank 3

SECTION "Text bank 3", ROMX[$4000], BANK[3]
REPT 8
    db "BANK THREE TEXT AT 4000H TO 4200H, WHERE BANK 1 HAS CODE. "
ENDR
    db 0

SECTION "Data bank 3", ROMX[$4200], BANK[3]
FOR N, $300
    db (N * 13 + 5) & $FF
ENDR

SECTION "Code bank 3 deep", ROMX[$4500], BANK[3]
; Reached through FarInline from bank 1.
TargetDeep:
    ld a, 3
    jp AddSum

SECTION "Gfx bank 3 first", ROMX[$4600], BANK[3]
FOR N, $100
    db (N * 11) & $FF
ENDR

SECTION "Code bank 3 targets", ROMX[$4700], BANK[3]
; Reached through FarCallStack from bank 0.
TargetStack:
    ld a, 4
    call AddSum
    ld hl, TargetInline
    push hl
    ld a, BANK(TargetInline)
    push af
    call FarCallStack
    pop af
    pop hl
    ret

; Reached through FarCallB from bank 2.
TargetStackDeep:
    ld a, 5
    jp AddSum

SECTION "Gfx bank 3 second", ROMX[$4800], BANK[3]
FOR N, $300
    db (N * 19 ^ (N >> 3)) & $FF
ENDR
