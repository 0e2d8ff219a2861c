; The DOS program's start and its few routines that must be written for the processor itself:
; the machine checks, unreal mode, the stack, the timer interrupt's handler, the BIOS and DOS
; services the C++ code calls, the string routines and the exit.
;
; The C++ code is compiled for real mode with 32-bit operands and addresses (g++ -m16): it calls
; with 32-bit return addresses (a routine here returns with o32 ret), passes arguments on the
; stack at [esp + 4], [esp + 8], ..., returns in eax and expects ebx, esi, edi and ebp kept.

bits 16
cpu 386

global start
extern dosMain
extern dosMusicTick
extern tav0lin_bss_start
extern tav0lin_bss_end

global dosSetVideoMode
global dosReadKeystroke
global dosWrite
global dosBiosTicks
global dosInstallTimer
global dosRemoveTimer
global dosExit
global memcpy
global memmove
global memset
global strlen

; The linker script places this section first, at offset 0x100 of the program's segment.
section .start progbits alloc exec

start:
    cld
    ; DOS loads the file alone: the zeros of the .bss are the program's to write.
    mov di, tav0lin_bss_start
    mov cx, tav0lin_bss_end
    sub cx, di
    xor al, al
    rep stosb
    ; A 386: an 8086 keeps flag bits 12..15 set, a 286 in real mode keeps them clear.
    pushf
    pop ax
    mov cx, ax
    and ax, 0x0FFF
    push ax
    popf
    pushf
    pop ax
    and ax, 0xF000
    cmp ax, 0xF000
    je .no386
    mov ax, cx
    or ax, 0x7000
    push ax
    popf
    pushf
    pop ax
    push cx
    popf
    test ax, 0x7000
    jz .no386
    ; Virtual-8086 mode (EMM386, a Windows DOS box) shows as the protection bit of the machine
    ; status word, which reading does not trap: protected mode cannot be entered from there.
    smsw ax
    test al, 1
    jnz .v86
    ; An FPU answers fninit with a clear status word and its power-on control word.
    fninit
    mov word [fpu_probe], 0x5A5A
    fnstsw [fpu_probe]
    cmp word [fpu_probe], 0
    jne .nofpu
    fnstcw [fpu_probe]
    mov ax, [fpu_probe]
    and ax, 0x103F
    cmp ax, 0x003F
    jne .nofpu

    ; The stack below 64 KB and above everything the program holds there, with clear upper
    ; halves, as the compiled code addresses it through esp.
    mov ax, cs
    mov ss, ax
    mov esp, stack_top

    ; Unreal mode: protected mode for a moment, to load DS, ES, FS and GS with limits of 4 GB,
    ; then back, keeping those limits with real mode's segment bases. The compiled code's 32-bit
    ; offsets then reach all of conventional memory and the VGA's frame memory.
    xor eax, eax
    mov ax, cs
    shl eax, 4
    add eax, gdt
    mov [gdt_pointer + 2], eax
    cli
    lgdt [gdt_pointer]
    mov eax, cr0
    or al, 1
    mov cr0, eax
    jmp .protected
.protected:
    mov bx, gdt_data - gdt
    mov ds, bx
    mov es, bx
    mov fs, bx
    mov gs, bx
    and al, 0xFE
    mov cr0, eax
    jmp .real
.real:
    mov ax, cs
    mov ds, ax
    mov es, ax
    mov fs, ax
    mov gs, ax
    sti

    ; dosMain(program segment, first segment past the program's memory from the PSP).
    movzx eax, word [2]
    push eax
    xor eax, eax
    mov ax, cs
    push eax
    call dword dosMain
    add esp, 8
    mov ah, 0x4C
    int 0x21

.no386:
    mov dx, message_386
    mov cx, message_386_end - message_386
    jmp .refuse
.v86:
    mov dx, message_v86
    mov cx, message_v86_end - message_v86
    jmp .refuse
.nofpu:
    mov dx, message_fpu
    mov cx, message_fpu_end - message_fpu
.refuse:
    mov ah, 0x40
    mov bx, 1
    int 0x21
    mov ax, 0x4C01
    int 0x21

; The timer interrupt: the music's tick, then the previous handler on the ticks where the 16-bit
; accumulator wrapped (it acknowledges the interrupt controller itself), else the controller
; acknowledged here. Every register the interrupted code had is kept: 32-bit registers, segment
; registers, the FPU's state and the direction flag (in the flags iret restores).
timer_handler:
    push ds
    push es
    push fs
    push gs
    pushad
    mov ax, cs
    mov ds, ax
    mov es, ax
    mov fs, ax
    mov gs, ax
    ; A stack of its own, whatever stack the interrupt came on.
    mov [handler_saved_esp], esp
    mov [handler_saved_ss], ss
    mov ss, ax
    mov esp, handler_stack_top
    cld
    fnsave [handler_fpu_state]
    call dword dosMusicTick
    mov [handler_chain], al
    frstor [handler_fpu_state]
    lss esp, [handler_saved_esp]
    popad
    pop gs
    pop fs
    pop es
    pop ds
    cmp byte [cs:handler_chain], 0
    jne .chain
    push ax
    mov al, 0x20
    out 0x20, al
    pop ax
    iret
.chain:
    jmp far [cs:previous_timer]

section .text

; void dosSetVideoMode(uint32_t mode): the BIOS video service's mode set.
dosSetVideoMode:
    pushad
    mov al, [esp + 36]
    xor ah, ah
    int 0x10
    popad
    o32 ret

; uint32_t dosReadKeystroke(): the oldest keystroke from the BIOS queue, waiting for one.
dosReadKeystroke:
    push ebx
    push esi
    push edi
    push ebp
    xor ah, ah
    int 0x16
    movzx eax, ax
    pop ebp
    pop edi
    pop esi
    pop ebx
    o32 ret

; int32_t dosWrite(const char* text, uint32_t length): DOS's write to standard output (handle 1),
; which takes a length and so prints a "$" too; the bytes written, or -1.
dosWrite:
    push ebx
    push esi
    push edi
    push ebp
    mov dx, [esp + 20]
    mov cx, [esp + 24]
    mov bx, 1
    mov ah, 0x40
    int 0x21
    jc .failed
    movzx eax, ax
    jmp .done
.failed:
    mov eax, -1
.done:
    pop ebp
    pop edi
    pop esi
    pop ebx
    o32 ret

; void dosExit(uint32_t status): back to DOS with that exit status, from anywhere.
dosExit:
    mov al, [esp + 4]
    mov ah, 0x4C
    int 0x21

; uint32_t dosBiosTicks(): the BIOS's time-of-day count.
dosBiosTicks:
    push ebx
    push esi
    push edi
    push ebp
    xor ah, ah
    int 0x1A
    movzx eax, cx
    shl eax, 16
    mov ax, dx
    pop ebp
    pop edi
    pop esi
    pop ebx
    o32 ret

; void dosInstallTimer(uint32_t divisor): with interrupts disabled throughout, saves vector 8,
; points it at timer_handler and sets the timer's divisor (channel 0, low then high byte, mode 3).
dosInstallTimer:
    push es
    cli
    xor ax, ax
    mov es, ax
    mov eax, [es:8 * 4]
    mov [previous_timer], eax
    mov word [es:8 * 4], timer_handler
    mov [es:8 * 4 + 2], cs
    mov al, 0x36
    out 0x43, al
    mov ax, [esp + 6]
    out 0x40, al
    mov al, ah
    out 0x40, al
    sti
    pop es
    o32 ret

; void dosRemoveTimer(): with interrupts disabled, puts back the saved vector 8 and the timer's
; power-on rate (a divisor of 0 counts 65,536).
dosRemoveTimer:
    push es
    cli
    xor ax, ax
    mov es, ax
    mov eax, [previous_timer]
    mov [es:8 * 4], eax
    mov al, 0x36
    out 0x43, al
    xor al, al
    out 0x40, al
    out 0x40, al
    sti
    pop es
    o32 ret

; The string routines the compiled code calls, through 32-bit addresses (a32) on DS and ES.
memcpy:
    push esi
    push edi
    mov edi, [esp + 12]
    mov esi, [esp + 16]
    mov ecx, [esp + 20]
    mov eax, edi
    mov edx, ecx
    shr ecx, 2
    a32 rep movsd
    mov ecx, edx
    and ecx, 3
    a32 rep movsb
    pop edi
    pop esi
    o32 ret

memmove:
    push esi
    push edi
    mov edi, [esp + 12]
    mov esi, [esp + 16]
    mov ecx, [esp + 20]
    mov eax, edi
    cmp edi, esi
    jbe .forward
    lea esi, [esi + ecx - 1]
    lea edi, [edi + ecx - 1]
    std
    a32 rep movsb
    cld
    jmp .done
.forward:
    a32 rep movsb
.done:
    pop edi
    pop esi
    o32 ret

memset:
    push edi
    mov edi, [esp + 8]
    movzx eax, byte [esp + 12]
    mov ecx, [esp + 16]
    mov edx, edi
    imul eax, eax, 0x01010101
    push ecx
    shr ecx, 2
    a32 rep stosd
    pop ecx
    and ecx, 3
    a32 rep stosb
    mov eax, edx
    pop edi
    o32 ret

strlen:
    mov edx, [esp + 4]
    mov eax, edx
.next:
    cmp byte [eax], 0
    je .end
    inc eax
    jmp .next
.end:
    sub eax, edx
    o32 ret

section .rodata

message_386: db "tav0lin needs a 386 or later processor", 13, 10
message_386_end:
message_v86: db "tav0lin cannot run in virtual 8086 mode (EMM386, a Windows DOS box): start plain DOS", 13, 10
message_v86_end:
message_fpu: db "tav0lin needs a floating-point unit (a 387 or a 486DX)", 13, 10
message_fpu_end:

section .data

align 8
; A null descriptor and one data descriptor: base 0, limit 4 GB (4 KB pages), writable.
gdt:
    dq 0
gdt_data:
    dw 0xFFFF, 0
    db 0, 0x92, 0xCF, 0
gdt_end:
gdt_pointer:
    dw gdt_end - gdt - 1
    dd 0

section .bss

alignb 4
fpu_probe: resw 1
handler_chain: resb 1
alignb 4
previous_timer: resd 1
handler_saved_esp: resd 1
handler_saved_ss: resw 1
alignb 4
handler_fpu_state: resb 108
alignb 16
handler_stack: resb 2048
handler_stack_top:

; The main stack: the linker script keeps it below 64 KB, above all of the program's sections.
section .stack nobits alloc write
alignb 16
    resb 8192
stack_top:
