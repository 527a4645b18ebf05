; A tape loader of its own, as a game's is, for the capture's tests: it
; reads a block at timings the ROM's loader does not take (a pilot of
; 1100 T-states a half-period, syncs of 330 and 367, bits of 427 and 855),
; its 257 bytes to 40000 (256 and an XOR check), with the interrupts off.
; Then the border turns green (4) when the check holds, red (2) otherwise,
; and the program waits with the interrupts on, as a game's title does.

        org 32768

start:  di
        ld ix,40000
        ld de,257
        in a,(254)
        and 0x40
        ld c,a          ; the EAR level last read
pilot:  ld h,0          ; pilot half-periods in a row
pilot1: call edge
        jr z,pilot      ; no edge for a while: begin again
        ld a,b
        cp 16
        jr c,sync
        cp 35
        jr nc,pilot
        inc h
        jr nz,pilot1
        dec h
        jr pilot1
sync:   ld a,h          ; a short half-period after a long pilot: the first sync
        cp 64
        jr c,pilot
        call edge       ; the second
        jr z,fail
        ld l,0          ; the XOR of the bytes so far
next:   ld h,1          ; a marker that leaves H after eight bits
half:    call edge
        jr z,fail
        ld a,b
        ex af,af'
        call edge
        jr z,fail
        ex af,af'
        add a,b         ; both half-periods' passes
        cp 25
        ccf             ; carry: a one
        rl h
        jr nc,half
        ld (ix+0),h
        inc ix
        ld a,l
        xor h
        ld l,a
        dec de
        ld a,d
        or e
        jr nz,next
        ld a,l
        or a
        jr nz,fail
        ld a,4
        jr done
fail:   ld a,2
done:   out (254),a
        ei
wait:   halt
        jr wait

; Waits for the EAR level to change from C's: B counts the passes of 43
; T-states. NZ with C the new level, or Z after 256 passes with no edge.
edge:   ld b,0
edge1:  inc b
        ret z
        in a,(254)
        and 0x40
        cp c
        jr z,edge1
        ld c,a
        or 1
        ret
