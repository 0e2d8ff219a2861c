; WAITKEY.COM: waits for the space bar, passing over every other keystroke, so that the DOS
; tests' harness can hold a session still between programs (keys left over from the program
; before, such as the mapper's own, do not end the wait).
        cpu 386
        org 0x100

start:
        xor ah, ah                      ; BIOS: take one keystroke, waiting for one
        int 0x16
        cmp al, ' '
        jne start
        mov ax, 0x4c00
        int 0x21
