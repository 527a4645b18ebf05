; Run as a loaded machine state goes on: keeps every register as it found
; it, sums the RAM but its own bytes and the two below SP that its first
; push takes, and, when
; interrupts were on, halts for one to see whether it comes through the IM 2
; vector; then paints the border green when all is as the test wants, red
; otherwise. The test fills in want, check_r and ranges; a halted state
; halts at the HALT before begin. It fills its buffer (its stack) before it
; reads any of it: bytes whose values do not matter, where the loader's tail
; may go.
        org 8000h
want:   ds 28           ; as got
check_r: db 0           ; 0 when R is not checked (a halted state woken by an interrupt)
ranges: ds 3 * 4        ; where the RAM is summed: address and length, three times
got:    ds 20           ; the pushes below, the last first: HL', DE', BC', AF', IY, IX, HL, DE, BC, AF
got_sp:   dw 0
got_r:    db 0
got_i:    db 0
got_iff2: db 0          ; 1 when IFF2 was set
got_sum:  dw 0          ; the ranges' Fletcher sum
got_im2:  db 0          ; 1 when the interrupt came through the IM 2 vector
length  equ $ - got
seen:   db 0            ; set by the test's IM 2 handler
buffer: ds 64
stack:
        halt            ; a halted state's PC
begin:  push af         ; on the state's stack, below SP: the loader's tail's bytes
        ld a,r          ; R has counted 3 opcode fetches since begin, this one's two included
        ld (got_r),a
        ld a,i          ; P/V is IFF2
        di
        ld (got_i),a
        ld a,0
        jp po,iff2_off
        inc a
iff2_off:
        ld (got_iff2),a
        pop af
        ld (got_sp),sp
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
        ld hl,buffer
        ld de,buffer + 1
        ld bc,stack - buffer - 1
        ld (hl),0
        ldir
        ld sp,stack

        ld de,0
        ld ix,ranges
        ld b,3
r_next: push bc
        ld l,(ix+0)
        ld h,(ix+1)
        ld c,(ix+2)
        ld b,(ix+3)
        ld a,b
        or c
        call nz,fletcher
        ld bc,4
        add ix,bc
        pop bc
        djnz r_next
        ld (got_sum),de

        ld a,(got_iff2)
        or a
        jr z,compare
        xor a
        ld (seen),a
        ei
        halt
        di
        ld a,(seen)
        ld (got_im2),a

compare:
        ld a,(check_r)
        or a
        jr nz,keep_r
        ld a,(want + got_r - got)
        ld (got_r),a
keep_r: ld hl,got
        ld de,want
        ld b,length
c_next: ld a,(de)
        cp (hl)
        jr nz,bad
        inc hl
        inc de
        djnz c_next
        ld a,4
        jr paint
bad:    ld a,2
paint:  out (254),a
        jr $

; DE = DE's Fletcher sum (E low, D high) on over the BC bytes from HL.
fletcher:
        ld a,(hl)
        add a,e
        ld e,a
        add a,d
        ld d,a
        inc hl
        dec bc
        ld a,b
        or c
        jr nz,fletcher
        ret
