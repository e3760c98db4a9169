// Prints what uname -m would on the machine it runs on: under QEMU, the
// machine QEMU emulates. Built like delay, for every Linux machine.
#include <stdio.h>
#include <sys/utsname.h>

int main()
{
	utsname name;
	if (uname(&name) != 0)
		return 1;
	puts(name.machine);
	return 0;
}
