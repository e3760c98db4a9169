/* The floor of a program with a C runtime: an empty main, linked as delay
 * is (static, on musl, stripped). With STDIO defined, one fputs on a path
 * never taken links standard output as delay does: the C library's exit
 * then flushes it, which touches its pages. */
#include <stdio.h>

int main(int argc, char *argv[])
{
	(void)argv;
#ifdef STDIO
	if (argc > 1000)
		fputs("never", stdout);
#else
	(void)argc;
#endif
	return 0;
}
