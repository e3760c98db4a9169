#!/bin/sh
# scripts/fetch checks each archive's lists with the keys that the system's
# source of that archive names (Signed-By), never with the keys of apt's
# trusted.gpg and trusted.gpg.d. Shown on archives of the test's own (file:
# URIs), their Release files signed by keys made here (gpg, in a GNUPGHOME of
# its own), with a system apt of its own (APT_CONFIG: its sources, its state,
# and a trusted.gpg and trusted.gpg.d that hold every key made here, so that
# apt would take any of them) and a cache of its own (DELAY_CACHE): lists
# signed by a key that the source's keys lack are refused, and lists signed
# by one they hold are taken; the archive and the security archive each by
# its own source, in .sources and .list files, with keyrings, fingerprints,
# a key written inline, or no Signed-By (Debian's archive keyring, which
# holds no key made here). No network; the machine's apt sources, keys of
# trusted.gpg.d, state and cache are neither used nor changed.
#
#   apt_keyring_check.sh
set -u
top=$(cd "$(dirname "$0")/.." && pwd)
for program in gpg gpgconf gpg-agent; do
	command -v $program >/dev/null ||
		{ echo "skipped: no $program (the packages gpg and gpg-agent; sh scripts/test installs them)"; exit 77; }
done
[ ! -f /etc/os-release ] || . /etc/os-release
codename=${VERSION_CODENAME:-}
[ -n "$codename" ] || { echo "skipped: /etc/os-release names no Debian release, which scripts/fetch needs"; exit 77; }
work=$(mktemp -d "${TMPDIR:-/tmp}/delay-apt-keyring-check.XXXXXX") || exit 1
# gpg starts an agent: it ends with the test, as does everything it made.
GNUPGHOME=$work/gnupg
export GNUPGHOME
cleanup() {
	if [ -d "$GNUPGHOME" ]; then
		gpgconf --kill all 2>/dev/null
		gpgconf --remove-socketdir 2>/dev/null
	fi
	rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP
mkdir -m 700 "$GNUPGHOME" && mkdir "$work/keys" "$work/tmp" || exit 1

# The releases and architectures that scripts/fetch asks for: the host's
# and those the table names, each with its updates, security updates and
# backports; every Debian architecture of the table.
table=$(sed -e '/^[[:space:]]*#/d' -e '/^[[:space:]]*$/d' -e 's/[[:space:]]//g' "$top/cmake/machines.txt")
releases=$(echo $codename $(echo "$table" | awk -F'|' '$8 != "host" && $8 != "-" { print $8 }') | tr ' ' '\n' | sort -u)
suites=$(for release in $releases; do echo $release $release-updates $release-security $release-backports; done)
architectures=$(echo $(echo "$table" | awk -F'|' '$1 != "-" { print $1 }' | sort -u))

# key NAME: a key to sign with, as a keyring of it alone, NAME.gpg, and
# armored, NAME.asc; and its fingerprint, NAME.fpr.
key() {
	gpg --batch --quiet --passphrase '' --quick-gen-key "delay apt check $1" ed25519 sign never 2>/dev/null &&
		gpg --batch --quiet --with-colons --list-keys "delay apt check $1" 2>/dev/null |
		awk -F: '$1 == "fpr" { print $10; exit }' >"$work/keys/$1.fpr" &&
		gpg --batch --quiet --export "$(cat "$work/keys/$1.fpr")" >"$work/keys/$1.gpg" && [ -s "$work/keys/$1.gpg" ] &&
		gpg --batch --quiet --export --armor "$(cat "$work/keys/$1.fpr")" >"$work/keys/$1.asc"
}
# archive NAME KEY VERSION: an archive in $work/NAME with every suite above,
# its lists naming a package keyring-probe of VERSION for each architecture,
# and its Release signed by KEY (InRelease).
archive() {
	for suite in $suites; do
		dists=$work/$1/dists/$suite
		for arch in $architectures; do
			mkdir -p "$dists/main/binary-$arch"
			cat >"$dists/main/binary-$arch/Packages" <<EOF
Package: keyring-probe
Version: $3
Architecture: $arch
Maintainer: nobody <nobody@localhost>
Filename: pool/main/k/keyring-probe/keyring-probe_${3}_$arch.deb
Size: 1
SHA256: $(printf x | sha256sum | cut -d' ' -f1)
Description: a package that is only named
EOF
		done
		mkdir -p "$dists/main/source"
		: >"$dists/main/source/Sources"
		{
			echo "Suite: $suite"
			echo "Codename: $suite"
			echo "Date: $(LC_ALL=C date -u -R)"
			echo "Architectures: $architectures"
			echo "Components: main"
			echo "SHA256:"
			(cd "$dists" && find main -type f | sort | while read -r file; do
				echo " $(sha256sum <"$file" | cut -d' ' -f1) $(wc -c <"$file") $file"
			done)
		} >"$dists/Release"
		gpg --batch --yes --quiet --local-user "$(cat "$work/keys/$2.fpr")" --digest-algo SHA256 \
			--clearsign -o "$dists/InRelease" "$dists/Release" || return 1
	done
}
# Two keys; the main archive signed by one, the security archive by either.
{ key one && key two && archive main-one one 1 && archive security-one one 2 && archive security-two two 2; } ||
	{ echo "FAILED: making the keys and the archives"; exit 1; }
# gpg is needed no more, nor its agent.
gpgconf --kill all 2>/dev/null

# The system apt: every key made here in its trusted.gpg and trusted.gpg.d.
system=$work/system
mkdir -p "$system/sources.list.d" "$system/trusted.gpg.d" "$system/state/lists/partial" "$system/cache" || exit 1
: >"$system/state/status"
cat "$work/keys/one.gpg" "$work/keys/two.gpg" >"$system/trusted.gpg"
cp "$work/keys/one.asc" "$work/keys/two.gpg" "$system/trusted.gpg.d/"
cat >"$system/apt.conf" <<EOF
Dir::Etc::Main "/dev/null";
Dir::Etc::Parts "/dev/null";
Dir::Etc::SourceList "$system/sources.list";
Dir::Etc::SourceParts "$system/sources.list.d";
Dir::Etc::Trusted "$system/trusted.gpg";
Dir::Etc::TrustedParts "$system/trusted.gpg.d";
Dir::Etc::Preferences "$system/preferences";
Dir::Etc::PreferencesParts "$system/preferences.d";
Dir::State "$system/state";
Dir::State::status "$system/state/status";
Dir::Cache "$system/cache";
Dir::Log "$system/log";
EOF

# signed_by WHAT FORMAT: the Signed-By that WHAT stands for, in FORMAT
# (sources or list): "-" none, NAME its keyring, fpr:NAME its fingerprint,
# A+B both; or inline:NAME, its key written in the stanza.
signed_by() {
	case $1 in
	inline:*)
		echo
		sed -e 's/^$/./' -e 's/^/ /' "$work/keys/${1#inline:}.asc"
		;;
	*)
		for part in $(echo "$1" | tr + ' '); do
			case $part in
			-) ;;
			fpr:*) cat "$work/keys/${part#fpr:}.fpr" ;;
			*) echo "$work/keys/$part.gpg" ;;
			esac
		done | paste -s -d "$([ "$2" = list ] && echo , || echo ' ')" -
		;;
	esac
}
# entry FORMAT SUITE URI SIGNED-BY: the system's source of SUITE.
entry() {
	if [ "$1" = list ]; then
		echo "deb ${4:+[signed-by=$4] }$3 $2 main"
	else
		printf 'Types: deb\nURIs: %s\nSuites: %s\nComponents: main\n%s\n\n' "$3" "$2" "${4:+Signed-By: $4}"
	fi
}

status=0
caches=0
# The sources' format, the main archive's signer and its source's Signed-By,
# the security archive's, what scripts/fetch must do (take the lists, or
# refuse those of the main or the security archive), and its cache: a new
# one, or the one before, which holds the lists that were taken there (apt
# would keep them on refusing new ones). Every key signs lists that apt's
# trusted.gpg.d would take.
while read -r format main_key main_by security_key security_by expected cache; do
	[ "$cache" = before ] || caches=$((caches + 1))
	what="$format, main archive signed by $main_key, Signed-By $main_by; security archive signed by $security_key, Signed-By $security_by; $([ "$cache" = new ] && echo "a new cache" || echo "the cache before, with the lists taken there")"
	rm -f "$system/sources.list.d/"*
	{
		entry $format $codename "file:$work/main-$main_key" "$(signed_by "$main_by" $format)"
		entry $format $codename-security "file:$work/security-$security_key" "$(signed_by "$security_by" $format)"
	} >"$system/sources.list.d/system.$format"
	LC_ALL=C TMPDIR=$work/tmp APT_CONFIG=$system/apt.conf DELAY_CACHE=$work/cache-$caches \
		sh "$top/scripts/fetch" --print keyring-probe:amd64 >"$work/out" 2>&1
	got=$?
	refused=$(for archive in main security; do
		grep -q "'file:$work/$archive-[a-z]* .*' is not signed" "$work/out" && echo $archive
	done)
	case $expected in
	taken)
		# The security archive's version: both lists were taken.
		[ "$got" -eq 0 ] && grep -qx keyring-probe_2_amd64.deb "$work/out" ||
			{ echo "FAILED: $what: the lists were not taken (status $got)"; sed 's/^/  /' "$work/out"; status=1; continue; } ;;
	*)
		[ "$got" -ne 0 ] && [ "$refused" = "$expected" ] ||
			{ echo "FAILED: $what: the lists of the $expected archive were not refused, and only they (status $got)"; sed 's/^/  /' "$work/out"; status=1; continue; } ;;
	esac
	echo "$what: $expected$([ "$expected" = taken ] || echo ' refused'), as it must"
done <<TABLE
sources one one two two taken new
sources one two two two main new
sources one one one two security new
list one one two two taken new
list one two two two main new
list one one one two security new
sources one - two two main new
sources one inline:one two two taken new
sources one inline:two two two main new
sources one one+fpr:one two two taken new
sources one one+fpr:two two two main new
sources one fpr:one two two main new
sources one one two two taken new
sources one two two two main before
sources one one one one taken new
sources one one one two security before
TABLE
exit $status
