// Stands in for <windows.h> when the Windows wait is built on Linux for its
// test: the calls it makes, on a machine that the test simulates.
#ifndef DELAY_TEST_WINDOWS_H
#define DELAY_TEST_WINDOWS_H

#include <stddef.h>
#include <stdint.h>

#define WINAPI
#define FALSE 0
#define INFINITE 0xFFFFFFFFu
#define WAIT_OBJECT_0 0u
#define WAIT_FAILED 0xFFFFFFFFu
#define TIMER_ALL_ACCESS 0x1F0003u
#define ERROR_INVALID_PARAMETER 87u
#define MAX_PATH 260
#define LOAD_WITH_ALTERED_SEARCH_PATH 0x00000008u

typedef uint32_t DWORD;
typedef unsigned int UINT;
typedef int BOOL;
typedef long LONG;
typedef int64_t LONGLONG;
typedef union {
	LONGLONG QuadPart;
} LARGE_INTEGER;
typedef void *HANDLE;
typedef struct module *HMODULE;
typedef intptr_t (*FARPROC)();
typedef const wchar_t *LPCWSTR;
typedef char *LPSTR;
typedef const char *LPCSTR;
typedef struct security_attributes *LPSECURITY_ATTRIBUTES;
typedef void (*PTIMERAPCROUTINE)(void *, DWORD, DWORD);

void Sleep(DWORD milliseconds);
BOOL QueryPerformanceCounter(LARGE_INTEGER *count);
BOOL QueryPerformanceFrequency(LARGE_INTEGER *frequency);
HMODULE GetModuleHandleA(LPCSTR name);
FARPROC GetProcAddress(HMODULE module, LPCSTR name);
UINT GetSystemDirectoryA(LPSTR buffer, UINT size);
HMODULE LoadLibraryA(LPCSTR name);
HMODULE LoadLibraryExA(LPCSTR name, HANDLE file, DWORD flags);
BOOL SetWaitableTimer(HANDLE timer, const LARGE_INTEGER *due, LONG period, PTIMERAPCROUTINE routine, void *argument,
		      BOOL resume);
DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds);

// winmm.dll's timeBeginPeriod and timeEndPeriod are not here: the wait may
// reach them only through GetProcAddress, as the .exe imports nothing from
// winmm.dll. Nor is FreeLibrary: once loaded, winmm.dll stays.

#endif
