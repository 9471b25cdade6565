; The demo's DOS program: adds a line to VISITS.TXT in the current
; directory and shows the file, so a Rezip visibly keeps what it wrote.
        org 100h
start:  mov dx, hello
        mov ah, 09h
        int 21h
        mov ax, 3D02h           ; open read/write
        mov dx, fname
        int 21h
        jnc opened
        mov ah, 3Ch             ; create
        xor cx, cx
        mov dx, fname
        int 21h
        jc failed
opened: mov bx, ax
        mov ax, 4202h           ; to the end
        xor cx, cx
        xor dx, dx
        int 21h
        mov ah, 40h
        mov cx, linelen
        mov dx, line
        int 21h
        jc failed
        mov ax, 4200h           ; back to the start
        xor cx, cx
        xor dx, dx
        int 21h
show:   mov ah, 3Fh
        mov cx, 128
        mov dx, buffer
        int 21h
        jc done
        or ax, ax
        jz done
        mov cx, ax
        push bx
        mov bx, 1
        mov ah, 40h
        mov dx, buffer
        int 21h
        pop bx
        jmp show
done:   mov ah, 3Eh
        int 21h
        mov ax, 4C00h
        int 21h
failed: mov dx, nofile
        mov ah, 09h
        int 21h
        mov ax, 4C01h
        int 21h

hello   db 'Visits so far:', 13, 10, '$'
nofile  db 'Cannot write VISITS.TXT', 13, 10, '$'
fname   db 'VISITS.TXT', 0
line    db 'Visited once more', 13, 10
linelen equ $ - line
buffer  times 128 db 0
