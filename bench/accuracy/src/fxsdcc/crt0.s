; Start-up code of the sdcc fixture: vectors, the cartridge header's room (filled by
; makebin), initialised data copied from ROM, main called; and the runtime's two call
; helpers, written as GBDK-2020 writes them: ___sdcc_bcall_ehl (sdcc's __banked calls: bank
; in E, routine in HL) maps bank E and calls HL through `rst 0x20`, whose vector is
; `jp (hl)`, then maps the caller's bank again; ___sdcc_call_hl (calls through function
; pointers) is `jp (hl)`.
        .module crt0
        .globl  _main
        .globl  _vblank_count
        .globl  ___sdcc_bcall_ehl
        .globl  ___sdcc_call_hl
        .globl  _current_bank

        .area   _HEADER (ABS)
        .org    0x0020
        jp      (hl)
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
        rst     0x20
        pop     af
        ld      (_current_bank), a
        ld      (0x2000), a
        ret
___sdcc_call_hl:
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
