// Prints what Windows tools read of a program's version resource, through
// version.dll as Explorer does, one item a line in UTF-8: the fixed numbers,
// each translation, and each string of the block 040904B0 (U.S. English,
// UTF-16) that Explorer shows. Then the program's resource types, by number,
// to show whether it carries a manifest (24).
//
//   version_reader FILE
//
// It reads programs of any machine (PE32 and PE32+), as data.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>

static void print_utf8(const wchar_t *text, UINT units)
{
	static char bytes[4096];
	const int n = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(units), bytes, sizeof bytes, NULL, NULL);
	fwrite(bytes, 1, static_cast<size_t>(n), stdout);
}

static BOOL CALLBACK print_type(HMODULE, LPWSTR type, LONG_PTR)
{
	if (IS_INTRESOURCE(type))
		printf(" %u", static_cast<unsigned>(reinterpret_cast<ULONG_PTR>(type)));
	else {
		printf(" ");
		print_utf8(type, static_cast<UINT>(wcslen(type)));
	}
	return TRUE;
}

int wmain(int argc, wchar_t *argv[])
{
	if (argc != 2) {
		fprintf(stderr, "usage: version_reader FILE\n");
		return 2;
	}
	_setmode(_fileno(stdout), _O_BINARY); // \n, not \r\n
	DWORD handle = 0;
	const DWORD size = GetFileVersionInfoSizeW(argv[1], &handle);
	if (size == 0) {
		fprintf(stderr, "no version resource: error %lu\n", GetLastError());
		return 1;
	}
	void *info = malloc(size);
	if (!info || !GetFileVersionInfoW(argv[1], 0, size, info)) {
		fprintf(stderr, "GetFileVersionInfoW failed: error %lu\n", GetLastError());
		return 1;
	}

	void *value;
	UINT length;
	if (!VerQueryValueW(info, L"\\", &value, &length) || length < sizeof(VS_FIXEDFILEINFO)) {
		fprintf(stderr, "no fixed version numbers\n");
		return 1;
	}
	const VS_FIXEDFILEINFO *fixed = static_cast<const VS_FIXEDFILEINFO *>(value);
	printf("signature 0x%08lx\n", fixed->dwSignature);
	printf("FILEVERSION %u.%u.%u.%u\n", HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS),
	       HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS));
	printf("PRODUCTVERSION %u.%u.%u.%u\n", HIWORD(fixed->dwProductVersionMS), LOWORD(fixed->dwProductVersionMS),
	       HIWORD(fixed->dwProductVersionLS), LOWORD(fixed->dwProductVersionLS));
	printf("FILEFLAGS 0x%lx of 0x%lx\n", fixed->dwFileFlags, fixed->dwFileFlagsMask);
	printf("FILEOS 0x%08lx\n", fixed->dwFileOS);
	printf("FILETYPE 0x%lx\n", fixed->dwFileType);
	printf("FILESUBTYPE 0x%lx\n", fixed->dwFileSubtype);

	if (VerQueryValueW(info, L"\\VarFileInfo\\Translation", &value, &length)) {
		const WORD *pair = static_cast<const WORD *>(value);
		for (UINT i = 0; i + 1 < length / sizeof(WORD); i += 2)
			printf("Translation 0x%04x %u\n", pair[i], pair[i + 1]);
	}

	const wchar_t *const names[] = {L"FileDescription", L"FileVersion", L"ProductVersion", L"ProductName",
					L"InternalName", L"OriginalFilename", L"LegalCopyright", L"CompanyName",
					L"Comments", L"LegalTrademarks", L"PrivateBuild", L"SpecialBuild"};
	for (const wchar_t *name : names) {
		wchar_t path[64] = L"\\StringFileInfo\\040904B0\\";
		wcscat(path, name);
		if (!VerQueryValueW(info, path, &value, &length))
			continue;
		const wchar_t *text = static_cast<const wchar_t *>(value);
		// The length counts the terminating null where there is one.
		while (length > 0 && text[length - 1] == 0)
			--length;
		print_utf8(name, static_cast<UINT>(wcslen(name)));
		printf(": ");
		print_utf8(text, length);
		printf("\n");
	}

	HMODULE module = LoadLibraryExW(argv[1], NULL, LOAD_LIBRARY_AS_DATAFILE);
	if (!module) {
		fprintf(stderr, "cannot load as data: error %lu\n", GetLastError());
		return 1;
	}
	printf("resource types:");
	EnumResourceTypesW(module, print_type, 0);
	printf("\n");
	return 0;
}
