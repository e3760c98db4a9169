#!/bin/sh
# Reads the version resource of a delay.exe back as Explorer does, with
# version_reader.exe under Wine, and compares it with the project's version
# and description and the copyright line of LICENSE. No manifest either: the
# only resource is the version.
#
#   version_check.sh WINE READER EXE VERSION DESCRIPTION LICENSE
set -u
wine=$1 reader=$2 exe=$3 version=$4 description=$5 license=$6

for file in "$exe" "$reader"; do
	[ -f "$file" ] || { echo "skipped: no build at $file; build its preset first"; exit 77; }
done
copyright=$(grep -m 1 '^Copyright ' "$license") || { echo "no copyright line in $license"; exit 1; }
expected="signature 0xfeef04bd
FILEVERSION $version.0
PRODUCTVERSION $version.0
FILEFLAGS 0x0 of 0x3f
FILEOS 0x00040004
FILETYPE 0x1
FILESUBTYPE 0x0
Translation 0x0409 1200
FileDescription: $description
FileVersion: $version
ProductVersion: $version
ProductName: delay
InternalName: delay
OriginalFilename: delay.exe
LegalCopyright: $copyright
resource types: 16"

# Wine's drive Z: is the Unix root.
actual=$("$wine" "$reader" "Z:$(printf '%s' "$exe" | tr / '\\')") || { echo "$reader failed on $exe"; exit 1; }
if [ "$actual" != "$expected" ]; then
	echo "$exe: the version resource is not the project's (- expected, + read):"
	printf '%s\n' "$expected" >"${TMPDIR:-/tmp}/version_check.$$.expected"
	printf '%s\n' "$actual" | diff -u "${TMPDIR:-/tmp}/version_check.$$.expected" - | tail -n +3
	rm -f "${TMPDIR:-/tmp}/version_check.$$.expected"
	exit 1
fi
printf '%s\n' "$exe:" "$actual"
