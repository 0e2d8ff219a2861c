; FIXTURE.COM: a stand-in for a DOS intro with known output, on which the DOS test harness
; proves itself. It sets mode 0x13 with a known palette and pattern, plays a known run of OPL2
; writes (one voice keyed on and off every two clock ticks) until Esc is the latest scan code,
; takes one keystroke, goes back to text mode and prints a known line. Built with
; -DLEAVE_MACHINE_CHANGED it leaves the timer fast and vector 8 on a handler of its own that
; stays resident and never passes the tick on, as a faulty intro would, so that the harness's
; checks can be seen to catch it.
        cpu 386
        org 0x100

bios_data       equ 0x40
bios_ticks      equ 0x6c
opl_address     equ 0x388
key_on_ticks    equ 2

start:
        mov ax, 0x13
        int 0x10
%ifdef LEAVE_MACHINE_CHANGED
        cli
        mov al, 0x36
        out 0x43, al
        xor al, al
        out 0x40, al
        mov al, 0x40                    ; divisor 0x4000: four times the power-on rate
        out 0x40, al
        mov ax, 0x2508                  ; vector 8 to count_tick, which never passes it on
        mov dx, count_tick
        int 0x21
        sti
%endif

        ; Entry i: red i mod 64, green i div 4, blue 63 - (i mod 64).
        mov dx, 0x3c8
        xor al, al
        out dx, al
        inc dx
        xor cx, cx
.palette:
        mov al, cl
        and al, 63
        out dx, al
        mov al, cl
        shr al, 2
        out dx, al
        mov al, cl
        and al, 63
        neg al
        add al, 63
        out dx, al
        inc cx
        cmp cx, 256
        jb .palette

        ; Pixel (x, y) = (x + 3y) xor (y div 4), mod 256.
        push 0xa000
        pop es
        xor di, di
        xor bx, bx                      ; y
.row:
        xor cx, cx                      ; x
.pixel:
        mov ax, bx
        lea ax, [eax + eax * 2]
        add ax, cx
        mov dx, bx
        shr dx, 2
        xor al, dl
        stosb
        inc cx
        cmp cx, 320
        jb .pixel
        inc bx
        cmp bx, 200
        jb .row

        ; One voice on channel 0.
        mov si, voice
.voice:
        lodsw
        test ax, ax
        jz .voiced
        call opl_write
        jmp .voice
.voiced:
        push bios_data
        pop fs
        mov bl, 0x31                    ; key on, block 4, F-number high bits 1
.play:
        mov ax, 0xb0
        mov ah, bl
        call opl_write
        xor bl, 0x20
        call read_ticks
        lea ecx, [eax + key_on_ticks * ticks_per_clock_tick]
.wait:
        in al, 0x60
        cmp al, 1
        je .escape
        call read_ticks
        cmp eax, ecx
        jb .wait
        jmp .play
.escape:
        mov ax, 0x11b0                  ; key off
        call opl_write

        xor ah, ah                      ; take one keystroke
        int 0x16
        mov ax, 3
        int 0x10
        mov ah, 0x09
        mov dx, farewell
        int 0x21
%ifdef LEAVE_MACHINE_CHANGED
        mov ax, 0x3100                  ; stay resident, handler and all
        mov dx, (program_end - start + 0x100 + 15) / 16
%else
        mov ax, 0x4c00
%endif
        int 0x21

%ifdef LEAVE_MACHINE_CHANGED
count_tick:
        inc dword [cs:own_ticks]
        push ax
        mov al, 0x20
        out 0x20, al
        pop ax
        iret

; EAX = the fixture's own tick count, four to a clock tick.
read_ticks:
        mov eax, [own_ticks]
        ret
ticks_per_clock_tick equ 4
own_ticks: dd 0
%else
; EAX = the BIOS tick count.
read_ticks:
        mov eax, [fs:bios_ticks]
        ret
ticks_per_clock_tick equ 1
%endif

; Register AL := AH, with the waits an OPL2 needs after the address and after the data.
opl_write:
        push ax
        push cx
        push dx
        mov dx, opl_address
        out dx, al
        mov cx, 6
.after_address:
        in al, dx
        loop .after_address
        inc dx
        mov al, ah
        out dx, al
        dec dx
        mov cx, 35
.after_data:
        in al, dx
        loop .after_data
        pop dx
        pop cx
        pop ax
        ret

; Register, value pairs, ending in 0, 0.
voice:  db 0x01, 0x20, 0x20, 0x01, 0x23, 0x01, 0x40, 0x10, 0x43, 0x00, 0x60, 0xf0, 0x63, 0xf0
        db 0x80, 0x77, 0x83, 0x77, 0xa0, 0x98, 0xc0, 0x01, 0, 0
farewell: db "fixture farewell", 13, 10, "second line", 13, 10, "$"
program_end:
