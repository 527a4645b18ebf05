; The test program's code: sums the screen and its own payload, each with a
; Fletcher sum, and paints the border green when both are as the test put
; them, red otherwise. The test fills in the fields after the jump.
        org 24576
        jr begin
screen_sum:     dw 0
screen_length:  dw 0            ; 0 when the program loads no screen
payload_sum:    dw 0
payload_length: dw 0

begin:  di
        ld hl,16384
        ld bc,(screen_length)
        ld a,b
        or c
        jr z,payload
        call fletcher
        ld hl,(screen_sum)
        or a
        sbc hl,de
        jr nz,bad
payload:
        ld hl,payload_start
        ld bc,(payload_length)
        call fletcher
        ld hl,(payload_sum)
        or a
        sbc hl,de
        jr nz,bad
        ld a,4
        jr paint
bad:    ld a,2
paint:  out (254),a
        jr $

; DE = Fletcher sum of the BC bytes (BC > 0) from HL.
fletcher:
        ld de,0
f_loop: ld a,(hl)
        add a,e
        ld e,a
        add a,d
        ld d,a
        inc hl
        dec bc
        ld a,b
        or c
        jr nz,f_loop
        ret

payload_start:
