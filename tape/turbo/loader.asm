; The turbo loader: machine code in a BASIC REM line that loads a whole 48K
; machine state from the turbo signal (state_loader.h) and runs it on from
; the instant it was taken. Assembled with --equ BASE=<page-aligned address
; of the loader's memory>; tzxplay relocates it to the free memory it finds,
; so the image must only refer to itself through BASE.
;
; Its blocks are all the RAM but its own memory, BASE up to image_end, and
; the tail's 56 bytes. Once they are in and unpacked it puts back I, IM, IX,
; IY, the alternate registers and the border, copies the tail to its place
; and starts it on a last pilot and sync. The tail reads the loader's memory,
; a bit a cycle, from image_end down to BASE, sets R, pops BC, DE, HL and AF
; from words of its own, sets SP, EI when interrupts were on, and jumps to
; the PC: it writes nothing below SP, so the stack and what a program keeps
; under it arrive as they were.
; The tail's 56 bytes are the only ones not put back, and no loader can put
; back the bytes it runs from last: whatever reads the signal last stays in
; memory (the ROM has no LD R,A to let its own loop read it and R still be
; right), and after it, F comes only from a POP or EX AF,AF' and the PC
; from a jump or a RET, each of which leaves its bytes or words behind.
; So tzxplay puts the tail where the program writes before it reads: it runs
; the state on for a while in the emulated 48K and takes a run of bytes that
; the program's own code overwrites before anything reads them (a stack's
; free part, a buffer it fills, a screen it redraws). Where it finds none, the tail ends
; at the state's SP, where an interrupt would write.
; A state taken as the Z80 took the frame's interrupt has it come first
; again, at the frame's start, where the tail lies away from the stack: the
; tail halts after its EI, the program's interrupt routine runs and returns
; to the tail's jump (R then counts the HALT's wait as well).
; Before the tail it draws the text that tzxplay lists (p_text) with the
; machine's own ROM font, over the screen just put back. The list comes as a
; block of its own, where tzxplay has text to draw, into a part of the second
; gadget page that no gadget takes.
;
; It comes in two stages, so that the ROM, slow as it is, loads only the
; first: stage one reads the rest (stage two and its parameters) at two bits
; a cycle, after a pilot and a longer sync.
;
; Every stage after the ROM's reads whole cycles: the time from an edge to
; the next edge of the same direction. A real Spectrum's EAR input cuts the
; line at a threshold off its middle (by how much depends on the machine and
; the volume), and the sound card's low-pass makes each edge a slope: a
; threshold off the middle moves every rising edge one way and every falling
; edge the other, which changes each half-period but no whole cycle. Which
; direction begins a cycle is found from the signal: the level that the sync
; (or the lead) leaves. Each cycle's two halves are as even as the samples
; allow, so that the coupling capacitor's charge stays near the middle.
;
; Stage two's signal: each block is a pilot of half-periods of about 476
; T-states, one sync half-period of about 952 (told apart with ample room,
; as half-periods), one lead half-period (time to get ready), then data: the
; bytes and their checksum as one run of bits, most significant first, cut
; into the words of a prefix code, a word a cycle of 4 to 11 units (the
; handlers below), a unit a sample at 44.1 and 48 kHz. Those
; lengths come from the spread the model of the EAR input
; (tape/tests/ear_model.h, ear_spread) gives cycles of 4 to 11 samples: after
; a 15 kHz low-pass with the threshold 45 % of the peak off the middle, or a
; 10 kHz one and 30 %, no cycle moves more than 22 T-states, which leaves
; the loop's 16 inside a unit (73 T-states at 48 kHz). Cycles of 3 samples
; the low-pass loses. The last word's cycle ends where the next one, read
; as nothing, begins; the loader checks the block as it stores the last byte.
;
; The edge loop is two gadget pages, the cycle's first half and its second:
;   PA:first      in l,(c) / jp (hl)   ; loops while the line keeps its level
;   PA:second     inc h / jp (hl)      ; the cycle's middle: on to PB
;   PB:second     in l,(c) / jp (hl)
;   PB:first      jp (iy)              ; the cycle's end: IY is the handler
; With B = FFh no keyboard row is selected, so the port byte has a value for
; each level and nothing else moves it. One pass is 16 T-states; the R
; register counts the passes. Every path from one port read to the next takes
; a multiple of 8 T-states (24 across the middle, 232 from a cycle's end to
; the next loop), so after the ULA has delayed one read to its 8-T-state
; cycle, it delays none of the later ones.

; The code word table shares the first half's page: R's values (up to 7Fh)
; lie below its gadgets, and the text the second half's. Code fills the
; pages' gaps: stage one the first half's, as it is done before a gadget
; goes in; the code that runs only before the first block the text's place;
; small routines the rest.
TABLE   equ BASE            ; the code word for each R value at the edge (codes)
PAGES   equ BASE            ; the gadget pages of a cycle's first half and its second
PA      equ PAGES / 256
PB      equ PA + 1
HANDLERS equ BASE + 300h    ; the data's handlers, one each 32 bytes (see h0)
R_FIRST equ 11              ; R after one pass: ld h,PA, jp (hl), in l,(c), jp (hl),
                            ; inc h, jp (hl), jp (iy), ld a,r
; Passes of the 44-T-state measuring loop, which a pilot half-period's
; 476 T-states make 9 or 10 of after some 100 of work between them. A
; threshold off the middle makes the pilot's halves up to 75 T-states longer
; and shorter by turns, and the ULA slows the port's reads while it fetches
; the screen: the bounds leave room for both, and no data cycle's half
; reaches a sync's length. A sync half-period that the threshold shortens
; (50 % off the middle after a 15 kHz low-pass takes some 110 T-states off
; it) still makes 16.
PILOT_MIN equ 5
PILOT_MAX equ 14
SYNC_MIN  equ 16
SYNC_MAX  equ 28

FONT      equ 3C00h           ; the ROM font, 8 bytes a character from code 0
p_text    equ PAGES + 102h    ; up to 160 bytes; gadgets take a page's 0-1, BFh-C1h and FFh

BOOT_SYNC equ 22              ; stage one: passes (46 T-states) of its sync's half-period and more

        org BASE + 80h

; Stage one, all the ROM loads: entered by USR from the REM line, in
; contended memory wherever that is, it copies itself to its own place in
; the loader's memory and goes on there, where the ULA delays no fetch. It
; loads stage two, the rest of this image, two bits a whole cycle (of four
; lengths, most significant pair first) after a longer sync half-period, and
; starts it. tzxplay fills in the three pass counts that tell the lengths
; apart, for the rate.
boot:   jr boot_go
        dw stage2 - boot        ; where stage two begins, for tzxplay
        db bt_1 + 1 - boot      ; where the pass counts go, for tzxplay
        db bt_2 + 1 - boot
        db bt_3 + 1 - boot
boot_go:
        di
        ld h,b                  ; USR leaves the REM line's copy's address in BC
        ld l,c
        ld de,boot
        ld bc,stage2 - boot
        ldir
        jp boot_here
boot_here:
        ld hl,stage2
        ld (hl),1               ; a marker bit, shifted out after the byte's eight
        ld bc,0fffeh
        in a,(c)
        and 40h
        ld d,a
boot_sync:
        ld e,0
bs_pass:
        inc e
        jr z,boot_sync
        in a,(c)
        and 40h
        cp d
        jr z,bs_pass
        ld d,a
        ld a,e
        cp BOOT_SYNC
        jr c,boot_sync
; D is the level of each cycle's first half, which the sync's end leaves.
; From the read that sees a cycle's end to the next cycle's first read is
; 125 T-states (122 after a pair read as 2 or 3, 204 after a byte, which
; counts two passes more); the 62 here make the first cycle's the same.
        ex (sp),hl
        ex (sp),hl
        jr $+2
        jr $+2
        ld e,0
bt_first:
        inc e                   ; 40 T-states a pass, a multiple of the ULA's 8
        in a,(c)
        xor d
        bit 6,a
        jr z,bt_first
bt_second:
        inc e
        in a,(c)
        xor d
        bit 6,a
        jr nz,bt_second
        ld a,e
bt_2:   cp 0                    ; filled in: the least count of a pair of 2 or 3
        jr nc,bt_high
        sla (hl)                ; the upper bit, 0
bt_1:   cp 0                    ; filled in: of a pair of 1
        jr bt_low
bt_high:
        scf
        rl (hl)                 ; the upper bit, 1
bt_3:   cp 0                    ; filled in: of a pair of 3
bt_low: ccf                     ; the lower bit: the count reached the one filled in
        rl (hl)
        ld e,0
        jr nc,bt_first
        inc hl                  ; a byte in
        ld (hl),1
        ld a,l
        xor image_end % 256
        ld e,a
        ld a,h
        xor image_end / 256
        or e
        jp z,init
        ld e,2
        ld a,i
        jr bt_first

stage2:
; The code word of each cycle length, 4 units up: its count of bits x 32,
; plus its bits from bit 3 down (the handlers).
codes:  db 40h, 44h, 68h, 6ah, 8ch, 8dh, 8eh, 8fh

        ds PAGES + 102h - $     ; the first half's gadget at FFh runs on to 101h
; Code that runs only before the first block, in the part of the second
; gadget page that the text's block loads over.
init:   di
        ld sp,stage2            ; a stack in stage one's place: the BASIC's is loaded over
        xor a
        ld (p_text + 1),a       ; no text, unless its block comes (over code run already)
        ld a,1                  ; blue border while loading
        out (0feh),a
        ; TABLE[(R_FIRST + 3(n-1)) & 7Fh] = the code word of the cycle length
        ; that n passes read as, for n = 1 to 128: R counts in seven bits, and
        ; 3 steps of it a pass reach each of its 128 values once. Quick, as
        ; the first block's pilot plays meanwhile.
        ld l,R_FIRST
        ld c,1
        ld de,thresholds        ; ascending, and ended by 0FFh
        ld ix,codes
        ld h,TABLE / 256
table:  ld a,(de)
        cp c
        jr nc,t_found
        inc de                  ; n is above one more
        inc ix
        jr table
t_found:
        ld a,(ix+0)
        ld (hl),a
        ld a,l
        add a,3
        and 7fh
        ld l,a
        inc c
        ld a,c
        cp 129
        jr nz,table
        ld ix,blocks
        ld (block_at),ix
        ld a,(block_count)
        ld (left),a

        jp next_block

        ds PAGES + 1a2h - $
; Writes, at H:A, the loop that waits while the port reads A; returns A as it was.
loop_gadget:
        ld l,a
        ld (hl),0edh            ; in l,(c)
        inc hl
        ld (hl),68h
        inc hl
        ld (hl),0e9h            ; jp (hl)
        ret

; E = passes of 44 T-states until the line leaves level H (0 when over 255).
measure:
        ld e,0
me_loop:
        inc e
        ret z
        in a,(c)
        and 40h
        cp h
        jr z,me_loop
        ld h,a
        ret

        ds PAGES + 1c2h - $
; Waits for a pilot of at least 16 half-periods and the sync after it; returns
; just after the sync's last edge with A = the port byte that edge left.
sync:   in a,(c)
        and 40h
        ld h,a
sy_reset:
        ld l,0
sy_pilot:
        call measure
        ld a,e
        cp PILOT_MIN
        jr c,sy_reset
        cp PILOT_MAX + 1
        jr nc,sy_long
        inc l
        jr nz,sy_pilot
        dec l
        jr sy_pilot
sy_long:
        cp SYNC_MIN
        jr c,sy_reset
        cp SYNC_MAX + 1
        jr nc,sy_reset
        ld a,l
        cp 16
        jr c,sy_reset
        ld a,h                  ; the level the sync's end left, as measured:
        or 0bfh                 ; the line may have moved on since
        ret

        ds PAGES + 202h - $     ; the second half's gadget at 1FFh runs on to 201h
; The handlers. The data's cycles carry a prefix code whose words are as
; long as their cycles allow: 4 and 5 units carry 00 and 01, 6 and 7 carry
; 100 and 101, 8 to 11 carry 1100 to 1111, so that on packed data, where
; each bit is as likely 0 as 1, a cycle carries 2.75 bits in 6.25 units on
; average. TABLE gives, for each R value, the code word's count of bits
; times 32 plus its bits in the low four, first bit in bit 3 (codes).
; There is a handler for each count of a byte's bits already in, its fill,
; at HANDLERS + 32 x fill: adding the count times 32 to that gives the next
; handler, and its carry says the byte is complete. IXL holds the byte's
; bits so far, HL' where it goes, DE' the bytes left to store (the checksum
; too), C' the checksum. Every path takes 208 T-states from the label to
; the loop of the first half, so that R counts passes from the same point;
; a store's write comes 113 after the label, where it meets the ULA's cycle
; as the port reads do. The pieces they share are macros, not calls, which
; would cost the time.

; R from 0, and on to the first half's loop at the level just read (24 T-states).
first_half macro
        xor a
        ld r,a
        ld h,PA
        jp (hl)
        endm

; One of the four steps that move a code word's bits, in A's low four, to
; where a byte with `fill` bits in takes them: left for a fill under 4,
; right (the bits past the byte's end coming round to its top) from 4 up.
code_step macro fill, step
  if fill < 4
    if step < 4 - fill
        rlca
    else
        nop
    endif
  else
    if step < fill - 4
        rrca
    else
        nop
    endif
  endif
        endm

; T-states from the label after each line. `full` is where a byte that the
; code word completes goes on (from a fill of 4 up; below, none can).
handler macro fill, full
        ld a,r                  ; 9
        ld e,a                  ; 13
        ld a,(de)               ; 20: the code word
        ld h,a                  ; 24
        add a,fill * 32         ; 31: carry when it completes the byte
        jp c,full               ; 41, on to `full` or not
        and 0e0h                ; 48
        ld iyl,a                ; 56: the next fill's handler
        ld a,h                  ; 60
        and 0fh                 ; 67
        code_step fill, 0
        code_step fill, 1
        code_step fill, 2
        code_step fill, 3       ; 83
        or ixl                  ; 91
        ld ixl,a                ; 99
        jp part_done            ; 109
        endm

; The path of a code word that completes the byte (fill 4 to 7): the bits
; that end it go in, the byte is stored and counted, and the bits past it
; begin the next byte.
full_path macro fill
        and 0e0h                ; 48
        ld iyl,a                ; 56
        ld a,h                  ; 60
        and 0fh                 ; 67
        code_step fill, 0
        code_step fill, 1
        code_step fill, 2       ; 79
        ld h,a                  ; 83
        and (1 << (8 - fill)) - 1 ; 90: the byte's last bits
        or ixl                  ; 98: the byte
        cp 0                    ; 105
        exx                     ; 109
        ld (hl),a               ; 116, the write at 113
        inc hl                  ; 122
        xor c                   ; 126
        ld c,a                  ; 130
        dec de                  ; 136
        ld a,d                  ; 140
        or e                    ; 144
        exx                     ; 148
        jp z,block_end          ; 158
        ld a,h                  ; 162
        and 0ffh - ((1 << (8 - fill)) - 1) ; 169: the next byte's first bits
        ld ixl,a                ; 177
        cp 0                    ; 184
        first_half              ; 208
        endm

next_block:
        ld ix,(block_at)
        ld l,(ix+0)             ; where the block goes
        ld h,(ix+1)
        ld e,(ix+2)             ; its length, plus the checksum and one
        ld d,(ix+3)
        push hl
        add hl,de
        dec hl
        dec hl                  ; the checksum lands on the byte after the block:
        ld (after_addr),hl      ; keep that byte and put it back afterwards
        ld a,(hl)
        ld (after_byte),a
        pop hl
        dec de                  ; DE' the bytes to store, the checksum too;
        ld c,0                  ; C' the checksum
        exx
        ld bc,0fffeh
        call sync
        ; A = the port byte while the lead plays: the level of each cycle's
        ; second half. PB waits through the lead as through a second half.
        ld e,a
        ld h,PB
        call loop_gadget
        ld h,PB                 ; a gadget at FFh runs on into the next page
        xor 40h
        ld l,a
        ld (hl),0fdh            ; jp (iy)
        inc hl
        ld (hl),0e9h
        ld h,PA
        call loop_gadget        ; the first half's level
        ld h,PA
        xor 40h
        ld l,a
        ld (hl),24h             ; inc h
        inc hl
        ld (hl),0e9h            ; jp (hl)
        ld iy,hlead
        ld ix,0                 ; IXL: no bits of the first byte yet
        ld bc,0fffeh
        ld d,TABLE / 256
        ld h,PB
        ld l,e
        jp (hl)

full4:  full_path 4
full5:  full_path 5
full6:  full_path 6
hlead:  ld iy,h0                ; 14; the byte begins empty
        ld a,10                 ; 162 T-states of nothing: 7 + 10 x 4 + 9 x 12 + 7
        dec a
        jr nz,$-1
        nop
        nop                     ; 184
        first_half

part_done:                      ; 109
        ld a,4                  ; 66 T-states of nothing: 7 + 4 x 4 + 3 x 12 + 7
        dec a
        jr nz,$-1
        nop
        ret c                   ; 184: never taken, after OR
        first_half              ; 208

        ds HANDLERS + 0 * 32 - $
        ds HANDLERS + 0 * 32 - $
h0:     handler 0, $
        ds HANDLERS + 1 * 32 - $
        handler 1, $
        ds HANDLERS + 2 * 32 - $
        handler 2, $
        ds HANDLERS + 3 * 32 - $
        handler 3, $
        ds HANDLERS + 4 * 32 - $
        handler 4, full4
        ds HANDLERS + 5 * 32 - $
        handler 5, full5
        ds HANDLERS + 6 * 32 - $
        handler 6, full6
        ds HANDLERS + 7 * 32 - $
        handler 7, full7


full7:  full_path 7


load_error:
        ld a,2                  ; red border, and stop
        out (0feh),a
        di
        halt

block_end:
        exx
        ld a,c                  ; all bytes and the checksum: 0 when right
        exx
        ld e,a
        ld hl,(after_addr)
        ld a,(after_byte)
        ld (hl),a
        ld a,e
        or a
        jr nz,load_error
        ld ix,(block_at)
        ld de,8
        add ix,de
        ld (block_at),ix
        ld hl,left
        dec (hl)
        jp nz,next_block
        call unpack_blocks
; The text drawn with the ROM font, the state's registers that the tail does
; not use, then the tail below the state's SP, started after the pilot and
; sync of its signal.
        call rom_text
        call ay_registers
        ld a,(p_border)
        out (0feh),a
        ld a,(p_i)
        ld i,a
        ld a,(p_im)
        im 0
        or a
        jr z,f_mode
        im 1
        dec a
        jr z,f_mode
        im 2
f_mode: ld ix,(p_ix)
        ld iy,(p_iy)
        ld hl,tail
        ld de,(p_tail_at)
        ld (f_jump + 1),de
        ld bc,tail_end - tail
        ldir
        ld sp,p_alt
        pop af
        pop bc
        pop de
        pop hl
        ex af,af'
        exx
        ld sp,stage2
        ld bc,0fffeh
        call sync
        ld b,a                  ; the line's level, as the tail compares it
        ld hl,image_end         ; the stage one marker's byte, the highest of the loader's
f_jump: jp 0

; p_text: runs of characters along a row of the screen, each its first
; cell's screen address, its count and its codes (bit 7 set: drawn
; inverse), ended by an address of 0.
rom_text:
        ld hl,p_text
rt_run: ld e,(hl)
        inc hl
        ld d,(hl)
        inc hl
        ld a,d
        or a
        ret z
        ld b,(hl)
        inc hl
rt_cell:
        push bc
        ld a,(hl)
        inc hl
        push hl
        ld c,0
        bit 7,a
        jr z,rt_glyph
        ld c,0ffh
        and 7fh
rt_glyph:
        ld l,a
        ld h,0
        add hl,hl
        add hl,hl
        add hl,hl
        ld a,h
        add a,FONT / 256
        ld h,a
        push de
        ld b,8
rt_row: ld a,(hl)
        xor c
        ld (de),a
        inc hl
        inc d
        djnz rt_row
        pop de
        inc e
        pop hl
        pop bc
        djnz rt_cell
        jr rt_run

; Writes the AY's registers back through its ports, FFFDh to choose one and
; BFFDh for its value, where the state has them; then chooses the one the
; state had chosen. A 48K without an AY answers neither port.
ay_registers:
        ld a,(p_ay_present)
        or a
        ret z
        ld hl,p_ay
        ld e,0
ay_next:
        ld bc,0fffdh
        out (c),e
        ld b,0bfh
        ld a,(hl)
        out (c),a
        inc hl
        inc e
        bit 4,e
        jr z,ay_next
        ld b,0ffh
        ld a,(hl)
        out (c),a
        ret

block_at:   dw 0            ; the block's entry in the table
after_addr: dw 0
after_byte: db 0
left:   db 0

; Unpacks the packed blocks, now that all are in: each block's stream was
; loaded to end where the block ends, below the block's last bytes that came
; as they are, and unpacks upwards from the block's start, never reaching
; the stream bytes it has yet to read. Blocks loaded over each other come
; unpacked, so the order does not matter.
unpack_blocks:
        ld ix,blocks
        ld a,(block_count)
        ld (left),a
ub_next:
        ld e,(ix+4)             ; the block's start; 0 when it came unpacked
        ld d,(ix+5)
        ld a,d
        or e
        jr z,ub_done
        ld l,(ix+6)             ; the end of its packed part
        ld h,(ix+7)
        ld (unpack_end),hl
        ld l,(ix+0)             ; the stream
        ld h,(ix+1)
        call unpack
ub_done:
        ld de,8
        add ix,de
        ld hl,left
        dec (hl)
        jr nz,ub_next
        ret

; Unpacks the stream at HL to DE on until DE reaches (unpack_end). The
; stream: a flag bit after each match (and at the start), 0 for literals and
; 1 for a match; after literals a match always follows. Literals: gamma(n)
; and n bytes. A match: gamma(length - 1), gamma(high + 1) and a byte, low,
; where offset - 1 = high * 256 + low. A holds the bit byte being read,
; with a marker bit below its unread bits.
; Carry = the stream's next bit: written out where it is used, as a call
; would cost more than the reading.
up_bit  macro
        local have_bit
        add a,a
        jr nz,have_bit
        ld a,(hl)               ; the marker went out: the next bit byte
        inc hl
        rla
have_bit:
        endm

unpack: ld a,80h
up_element:
        up_bit
        jr c,up_match
        call up_gamma           ; literals
        ldir
        call up_done
        ret z
up_match:
        call up_gamma
        inc bc
        push bc                 ; the length
        call up_gamma
        ld b,c
        dec b                   ; high
        ld c,(hl)               ; low
        inc hl
        ld (up_stream),hl
        ld h,d
        ld l,e
        scf
        sbc hl,bc               ; DE - offset
        pop bc
        ldir
        ld hl,(up_stream)
        call up_done
        jr nz,up_element
        ret

; Z when the output has reached its end.
up_done:
        push hl
        ld hl,(unpack_end)
        or a
        sbc hl,de
        pop hl
        ret

; BC = the stream's next gamma code: for each digit after the leading 1, a 1
; and the digit; then a 0.
up_gamma:
        ld bc,1
ug_more:
        up_bit
        ret nc
        up_bit
        rl c
        rl b
        jr ug_more

up_stream:  dw 0
unpack_end: dw 0

; Filled in by tzxplay: the pass counts above which a cycle is one
; unit longer, ascending and ended by 0FFh, then the blocks: where each loads, how many bytes (+ 2),
; where it unpacks to (0 when it came unpacked) and the end of that; then
; the state's registers and the tail.
thresholds: ds 7
        db 0ffh
block_count: db 0
blocks: ds 8 * 8
p_alt:  ds 8                    ; AF', BC', DE', HL', as pops read them
p_ix:   dw 0
p_iy:   dw 0
p_i:    db 0
p_im:   db 0
p_border: db 0
p_ay_present: db 0              ; 1 when the AY's registers follow
p_ay:   ds 17                   ; registers 0 to 15, then the one chosen
p_tail_at: dw 0                 ; where the tail goes, its 56 bytes

; The tail, copied to p_tail_at and run there, so it jumps only by offsets
; but for the addresses tzxplay fills in. B holds the line's level in each
; cycle's first half, C 0FEh, HL the loader's last byte. Each cycle is a
; bit, most significant first: long for 1. tzxplay fills in the fields
; marked. It writes nothing but the loader's memory: its words are its own.
tail:
t_byte: ld d,1                  ; a marker bit, shifted out after the byte's eight
t_bit:  ld e,0                  ; filled in: 128 less the reads of a 1
t_first:
        inc e                   ; 32 T-states a read
        in a,(c)
        cp b
        jr z,t_first
t_second:
        inc e
        in a,(c)
        cp b
        jr nz,t_second
        ld a,e
        rla                     ; carry when the reads reached a 1's
        rl d
        jr nc,t_bit
        ld (hl),d
        dec hl
        ld a,h
        cp 0                    ; filled in: the page below BASE
        jr nz,t_byte
        ld a,0                  ; filled in: R, eight fetches before the PC
        ld r,a
        ld sp,0                 ; filled in: t_words where the tail lies
        pop bc
        pop de
        pop hl
        pop af
        ld sp,0                 ; filled in: the state's SP
        nop                     ; filled in: ei when interrupts are on
        nop                     ; filled in: halt, to start at the frame's interrupt
        jp 0                    ; filled in: the PC
t_words:
        ds 8                    ; filled in: BC, DE, HL, AF
tail_end:
image_end:
