/*
 * Puts a block of assembler, with its labels, ahead of C code.
 */
#pragma asm
start:	mov r0, r1	; the entry
	.globl start
loop:	jmp loop
#pragma endasm
int after_asm(void)
{
	return 'x';
}
counter = 3;
