; FXRAM (32 KB, no MBC): code addresses stored into RAM and used later.
;   callback     a handler's address stored byte by byte into wCallback (ld a, l / ld a, h)
;                and later loaded and jumped through (`jp hl`); each callback installs the
;                next one
;   vectors      a `jp` written into WRAM (C3H, then the address's bytes as constants) and
;                into HRAM (the address from HL), then called; the VBlank vector jumps to a
;                third one in WRAM, installed at start
;   returns      a return address pushed (`ld hl, X / push hl`) before a jump through HL,
;                before a `jp`, and a jump made by pushing the target and `ret`
; Every target lies behind text or data, so no fall-through reaches it.

DEF rP1   EQU $FF00
DEF rIF   EQU $FF0F
DEF rIE   EQU $FFFF

SECTION "Vars", WRAM0
wCallback:    dw
wVector:      ds 3
wIntVector:   ds 3
wSum:         db
wTicks:       db

SECTION "HRAM vars", HRAM
hVector: ds 3

SECTION "Code VBlank vector", ROM0[$0040]
    jp wIntVector

SECTION "Code entry", ROM0[$0100]
    nop
    jp Start

SECTION "Data header", ROM0[$0104]
    ds $0150 - $0104, 0

SECTION "Code start", ROM0[$0150]
Start:
    di
    ld sp, $E000
    call Setup
    ld a, 1
    ldh [rIE], a
    xor a
    ldh [rIF], a
    ei
.frame
    halt
    nop
    call Frame
    jr .frame

Setup:
    xor a
    ld [wSum], a
    ld [wTicks], a
    ; the VBlank handler's vector in WRAM
    ld a, $C3
    ld [wIntVector], a
    ld hl, VBlankHandler
    ld a, l
    ld [wIntVector + 1], a
    ld a, h
    ld [wIntVector + 2], a
    ; the first callback
    ld hl, CallbackOne
    ld a, l
    ld [wCallback], a
    ld a, h
    ld [wCallback + 1], a
    ; a jump vector in WRAM, its address's bytes as constants
    ld a, $C3
    ld [wVector], a
    ld a, LOW(VectorTarget)
    ld [wVector + 1], a
    ld a, HIGH(VectorTarget)
    ld [wVector + 2], a
    ; and one in HRAM, the address from HL
    ld hl, HramTarget
    ld a, $C3
    ldh [hVector], a
    ld a, l
    ldh [hVector + 1], a
    ld a, h
    ldh [hVector + 2], a
    ret

; Once a frame: the callback installed now, both vectors, the pushed returns (each its own
; routine, so that missing one hides none of the others).
Frame:
    ld hl, wCallback
    ld a, [hl+]
    ld h, [hl]
    ld l, a
    call CallHL
    call wVector
    call hVector
    call PushThenJumpHl
    call PushThenJump
    jp PushThenRet

; The return pushed, then a jump through HL.
PushThenJumpHl:
    ld hl, .back
    push hl
    ld hl, PushedRoutine
    jp hl
.back
    ld hl, wTicks
    inc [hl]
    ret

; The return pushed, then a jump.
PushThenJump:
    ld hl, .back
    push hl
    jp PushedRoutineTwo
.back
    ld hl, wTicks
    dec [hl]
    ret

; The target pushed and entered by ret.
PushThenRet:
    ld hl, RetTarget
    push hl
    ret

CallHL:
    jp hl

; Adds A to the sum.
AddSum:
    ld hl, wSum
    add a, [hl]
    ld [hl], a
    ret

SECTION "Text one", ROM0[$0300]
    db "CALLBACKS AND VECTORS LIE BEHIND TEXT LIKE THIS", 0

SECTION "Code callbacks", ROM0[$0340]
; Each callback adds to the sum and installs the other.
CallbackOne:
    ld a, 1
    call AddSum
    ld hl, CallbackTwo
    ld a, l
    ld [wCallback], a
    ld a, h
    ld [wCallback + 1], a
    ret

SECTION "Data one", ROM0[$0360]
FOR N, 32
    db (N * 9) & $FF
ENDR

SECTION "Code callback two", ROM0[$0380]
CallbackTwo:
    ld a, 2
    call AddSum
    ld hl, CallbackOne
    ld a, l
    ld [wCallback], a
    ld a, h
    ld [wCallback + 1], a
    ret

SECTION "Text two", ROM0[$03A0]
    db "THE VECTOR TARGETS FOLLOW", 0

SECTION "Code vector targets", ROM0[$03C0]
VectorTarget:
    ld a, 3
    jp AddSum

SECTION "Gfx one", ROM0[$03D0]
FOR N, 48
    db (N * 23 ^ $5A) & $FF
ENDR

SECTION "Code HRAM vector target", ROM0[$0400]
HramTarget:
    ld a, 4
    jp AddSum

SECTION "Text three", ROM0[$0410]
    db "RETURNS PUSHED", 0

SECTION "Code pushed routines", ROM0[$0430]
PushedRoutine:
    ld a, 5
    jp AddSum

SECTION "Data two", ROM0[$0440]
FOR N, 16
    db N + $80
ENDR

SECTION "Code pushed routine two", ROM0[$0450]
PushedRoutineTwo:
    ld a, 6
    jp AddSum

SECTION "Text four", ROM0[$0460]
    db "JUMPED TO BY RET", 0

SECTION "Code ret target", ROM0[$0480]
RetTarget:
    ld a, 7
    jp AddSum

SECTION "Data three", ROM0[$0490]
FOR N, 16
    db $F0 - N
ENDR

SECTION "Code VBlank handler", ROM0[$04A0]
VBlankHandler:
    push af
    ld a, [wTicks]
    inc a
    ld [wTicks], a
    pop af
    reti
