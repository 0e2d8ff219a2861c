; MCHECK.COM: prints, on one line, what a DOS program leaves behind for the next one: the timer
; interrupt's vector, the largest count seen on the 8254's channel 0 over a few clock ticks (its
; divisor less one or two: 65,535 at the power-on rate), the BIOS video mode, the BIOS tick
; count and the real-time clock. The DOS tests run it before and after the program they test.
;   vector8=SSSS:OOOO timer-max=CCCC video-mode=MM ticks=TTTTTTTT rtc=HH:MM:SS
        cpu 386
        org 0x100

bios_data       equ 0x40
bios_video_mode equ 0x49
bios_ticks      equ 0x6c
; Enough latched reads for several periods even when the clock does not tick at all.
max_reads       equ 60000
ticks_to_watch  equ 3

start:
        mov ax, 0x3508                  ; DOS: get interrupt vector 8 into ES:BX
        int 0x21
        mov [vector_segment], es
        mov [vector_offset], bx

        push ds
        pop es
        mov ax, bios_data
        mov fs, ax
        mov al, [fs:bios_video_mode]
        mov [video_mode], al
        call read_ticks
        mov [ticks], eax
        add eax, ticks_to_watch
        mov [watch_until], eax

        ; The counter counts down from its divisor (by twos in the BIOS's mode 3), so the
        ; largest value latched over whole periods is the divisor less a little.
        xor bp, bp                      ; largest count
        mov cx, max_reads
.sample:
        cli
        xor al, al                      ; latch channel 0
        out 0x43, al
        in al, 0x40
        mov ah, al
        in al, 0x40
        sti
        xchg al, ah
        cmp ax, bp
        jbe .smaller
        mov bp, ax
.smaller:
        call read_ticks
        cmp eax, [watch_until]
        jae .sampled
        loop .sample
.sampled:
        mov [timer_max], bp

        mov al, 4
        call read_rtc
        mov [rtc_hour], al
        mov al, 2
        call read_rtc
        mov [rtc_minute], al
        xor al, al
        call read_rtc
        mov [rtc_second], al

        mov di, line_vector_segment
        mov ax, [vector_segment]
        call hex16
        mov di, line_vector_offset
        mov ax, [vector_offset]
        call hex16
        mov di, line_timer
        mov ax, [timer_max]
        call hex16
        mov di, line_mode
        mov al, [video_mode]
        call hex8
        mov di, line_ticks
        mov ax, [ticks + 2]
        call hex16
        mov ax, [ticks]
        call hex16
        mov di, line_hour
        mov al, [rtc_hour]
        call hex8
        mov di, line_minute
        mov al, [rtc_minute]
        call hex8
        mov di, line_second
        mov al, [rtc_second]
        call hex8

        mov ah, 0x09
        mov dx, line
        int 0x21
        mov ax, 0x4c00
        int 0x21

; EAX = the BIOS tick count, read whole with the clock held off.
read_ticks:
        cli
        mov eax, [fs:bios_ticks]
        sti
        ret

; AL = CMOS register AL (BCD), once no update is in progress.
read_rtc:
        mov ah, al
.busy:
        mov al, 0x0a
        out 0x70, al
        in al, 0x71
        test al, 0x80
        jnz .busy
        mov al, ah
        out 0x70, al
        in al, 0x71
        ret

; AX as four hex digits at ES:DI.
hex16:
        push ax
        mov al, ah
        call hex8
        pop ax
; AL as two hex digits at ES:DI.
hex8:
        push ax
        shr al, 4
        call hex4
        pop ax
hex4:
        and al, 0x0f
        add al, '0'
        cmp al, '9'
        jbe .digit
        add al, 'A' - '9' - 1
.digit:
        stosb
        ret

line:                   db "vector8="
line_vector_segment:    db "0000:"
line_vector_offset:     db "0000 timer-max="
line_timer:             db "0000 video-mode="
line_mode:              db "00 ticks="
line_ticks:             db "00000000 rtc="
line_hour:              db "00:"
line_minute:            db "00:"
line_second:            db "00", 13, 10, "$"

vector_segment: dw 0
vector_offset:  dw 0
timer_max:      dw 0
video_mode:     db 0
ticks:          dd 0
watch_until:    dd 0
rtc_hour:       db 0
rtc_minute:     db 0
rtc_second:     db 0
