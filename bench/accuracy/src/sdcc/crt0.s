; Start-up code of the sdcc truth program: vectors, the cartridge header's room (filled by
; makebin), initialised data copied from ROM, main called; and the far-call routine that
; sdcc's __banked calls go through: bank in E, address in HL, the caller's bank mapped again
; on return. Banked functions return nothing here, so A is free to carry the bank back.
        .module crt0
        .globl  _main
        .globl  _vblank_count
        .globl  ___sdcc_bcall_ehl
        .globl  _current_bank

        .area   _HEADER (ABS)
        .org    0x0000
        jp      init
        .org    0x0040
        jp      vblank
        .org    0x0100
        nop
        jp      init
        .org    0x0104
        .ds     0x4C

        .org    0x0150
init:
        di
        ld      sp, #0xE000
        ld      a, #1
        ld      (_current_bank), a
        ld      (0x2000), a
        call    gsinit
        ld      a, #0x01
        ldh     (0xFF), a
        xor     a
        ldh     (0x0F), a
        ei
        call    _main
1$:
        halt
        nop
        jr      1$

vblank:
        push    af
        push    hl
        ld      hl, #_vblank_count
        inc     (hl)
        pop     hl
        pop     af
        reti

        .area   _HOME
___sdcc_bcall_ehl:
        ld      a, (_current_bank)
        push    af
        ld      a, e
        ld      (_current_bank), a
        ld      (0x2000), a
        call    call_hl
        pop     af
        ld      (_current_bank), a
        ld      (0x2000), a
        ret
call_hl:
        jp      (hl)

        .area   _CODE
        .area   _INITIALIZER
        .area   _GSINIT
gsinit:
        ld      bc, #l__INITIALIZER
        ld      hl, #s__INITIALIZER
        ld      de, #s__INITIALIZED
2$:
        ld      a, b
        or      a, c
        jr      z, 3$
        ld      a, (hl+)
        ld      (de), a
        inc     de
        dec     bc
        jr      2$
3$:
        .area   _GSFINAL
        ret

        .area   _DATA
_current_bank:
        .ds     1
        .area   _INITIALIZED
        .area   _BSS
        .area   _HEAP
