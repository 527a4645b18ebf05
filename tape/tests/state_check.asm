; Run from a machine state the test puts in: keeps every register as it found
; it, compares them with the ones the test wants, and paints the border green
; when all are right, red otherwise. Run with interrupts off: it uses a stack
; of its own.
        org 8000h
want:   ds 25           ; filled in by the test, laid out as got
got:    ds 20           ; the pushes below, the last first: HL', DE', BC', AF', IY, IX, HL, DE, BC, AF
got_sp:   dw 0
got_r:    db 0
got_i:    db 0
got_iff2: db 0          ; 1 when IFF2 was set
length  equ $ - got

begin:  ld (got_sp),sp
        ld sp,got_sp    ; the pushes fill got downwards
        push af
        push bc
        push de
        push hl
        push ix
        push iy
        exx
        ex af,af'
        push af
        push bc
        push de
        push hl
        ld a,r          ; R has counted 19 opcode fetches since begin, this one's two included
        ld b,a
        sub 19
        and 7Fh         ; R counts in its low seven bits
        ld c,a
        ld a,b
        and 80h
        or c
        ld (got_r),a
        ld a,i          ; P/V is IFF2
        ld (got_i),a
        ld a,0
        jp po,iff2_off
        inc a
iff2_off:
        ld (got_iff2),a

        ld hl,got
        ld de,want
        ld b,length
compare:
        ld a,(de)
        cp (hl)
        jr nz,bad
        inc hl
        inc de
        djnz compare
        ld a,4
        jr paint
bad:    ld a,2
paint:  out (254),a
        jr $
