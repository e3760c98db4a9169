#include "delay.h"

#ifdef __MINGW32__
// MinGW-w64's start-up expands wildcards when this is non-zero, and a
// MinGW-w64 built with --enable-wildcard makes that its default: ?abc must
// stay ?abc, not become a file's name. MSVC's expands only with wsetargv.obj.
extern "C" {
int _dowildcard = 0;
}
#endif

// A Windows command line holds at most 32,767 UTF-16 units with its end, so
// any one argument fits.
static unsigned char text[32768];
static char name[] = "delay";

// The ANSI argv would come through the code page's best-fit mapping, which
// turns fullwidth digits into digits on one system and not on another. Each
// unit below 0x80 is kept as that byte and every other one becomes 0x80,
// neither a blank nor a digit: the text then means what its UTF-8 bytes mean
// on Linux.
int wmain(int argc, wchar_t *argv[])
{
	char *narrow[] = {name, reinterpret_cast<char *>(text), 0};
	if (argc < 2)
		return delay(argc, narrow);
	unsigned int i = 0;
	for (const wchar_t *w = argv[1]; *w != 0 && i < sizeof text - 1; ++w, ++i)
		text[i] = static_cast<unsigned char>(*w < 0x80 ? *w : 0x80);
	text[i] = 0;
	return delay(2, narrow);
}
