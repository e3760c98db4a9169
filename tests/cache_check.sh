#!/bin/sh
# As root, the set-up takes no cache that another user could change: that
# user could plant a link where a lock goes, which root's run would follow
# and truncate, or a record of scripts/test-in-chroot naming a folder, which
# it would remove. Each case's cache holds both, planted: qemu.lock and
# chroot-trixie.lock links to a file of root's, and chroot-trixie/chroot
# naming a folder of root's. scripts/qemu and scripts/test-in-chroot then
# refuse, with status 1 and a message that names what is wrong and says to
# set DELAY_CACHE, before they make anything, and the file and the folder
# are whole; so too where the cache itself is sticky, as /tmp is, for every
# user can still add to it. A cache of root's in a sticky folder, or reached
# through a link of root's, is taken (scripts/need, which reads no cache,
# runs through). All in a mount namespace of the check's own, on a tmpfs of
# its own, with a /var/tmp of its own, and with no network, so that a run
# that does not refuse downloads nothing; debootstrap is a stand-in that
# fails, and dpkg-query one that finds every package installed.
#
#   cache_check.sh
set -u
[ "$(id -u)" -eq 0 ] || { echo "skipped: the check of the cache is root's"; exit 77; }
getent passwd nobody >/dev/null || { echo "skipped: no user nobody, to own another user's folders"; exit 77; }

if [ "${1:-}" != --inside ]; then
	unshare --mount --net --propagation private true 2>/dev/null ||
		{ echo "skipped: this system allows no mount and network namespace here"; exit 77; }
	work=$(mktemp -d "${TMPDIR:-/tmp}/delay-cache-check.XXXXXX") || exit 1
	unshare --mount --net --propagation private sh "$0" --inside "$work"
	status=$?
	rm -rf --one-file-system "$work"
	exit $status
fi
work=$(cd "$2" && pwd -P) || exit 1
top=$(cd "$(dirname "$0")/.." && pwd)
mount -t tmpfs -o mode=755 tmpfs "$work" || exit 1
mkdir "$work/bin" "$work/vartmp" "$work/roothome"
mount --bind "$work/vartmp" /var/tmp || exit 1
printf '#!/bin/sh\nexit 1\n' >"$work/bin/debootstrap"
printf '#!/bin/sh\necho "install ok installed"\n' >"$work/bin/dpkg-query"
chmod +x "$work/bin/"*

status=0
fail() { echo "FAILED: $*"; status=1; }

# plant CACHE OWNER: what another user would plant in CACHE, owned by OWNER,
# aimed at the case's file and folder of root's.
plant() {
	mkdir -p "$1/chroot-trixie"
	ln -s "$case_dir/roots-file" "$1/qemu.lock"
	ln -s "$case_dir/roots-file" "$1/chroot-trixie.lock"
	echo "$case_dir/roots-folder" >"$1/chroot-trixie/chroot"
	chown -h "$2" "$1" "$1/qemu.lock" "$1/chroot-trixie.lock" "$1/chroot-trixie" "$1/chroot-trixie/chroot"
}

# Each case: its name, the variable that names the cache and its value (in
# the case's folder), the scripts run, their status, and the words that
# their message must hold (- for no message). Its folder is laid out below.
while read -r name variable value scripts expected words; do
	case_dir=$work/$name
	mkdir "$case_dir" "$case_dir/tmp"
	case $name in
	another-users)
		plant "$case_dir/cache" nobody
		;;
	in-another-users-home)
		# As sudo -E leaves HOME: the cache is root's, its folder not.
		mkdir -p "$case_dir/home/.cache/delay"
		chown nobody "$case_dir/home"
		plant "$case_dir/home/.cache/delay" root
		;;
	in-a-folder-all-can-write)
		mkdir "$case_dir/open"
		chmod 777 "$case_dir/open"
		plant "$case_dir/open/delay" root
		;;
	through-another-users-link)
		# A cache of root's, reached through a link that another user could
		# point elsewhere.
		mkdir "$case_dir/home" "$case_dir/real"
		chown nobody "$case_dir/home"
		ln -s ../real/cache "$case_dir/home/cache"
		plant "$case_dir/real/cache" root
		;;
	another-users-folder-within)
		plant "$case_dir/cache" root
		chown nobody "$case_dir/cache/chroot-trixie"
		;;
	sticky-itself)
		# Sticky or not, a cache every user can write is not root's alone.
		plant "$case_dir/cache" root
		chmod 1777 "$case_dir/cache"
		;;
	a-link-for-a-lock)
		# All root's: no lock is followed through a link even so.
		plant "$case_dir/cache" root
		;;
	sticky)
		mkdir -p "$case_dir/sticky" "$case_dir/real/cache"
		chmod 1777 "$case_dir/sticky"
		ln -s ../real/cache "$case_dir/sticky/cache"
		;;
	sticky-new)
		mkdir "$case_dir/sticky"
		chmod 1777 "$case_dir/sticky"
		;;
	esac
	for script in $(echo "$scripts" | tr , ' '); do
		what="$name, $variable=$value: scripts/$script"
		echo "root's" >"$case_dir/roots-file"
		mkdir -p "$case_dir/roots-folder"
		echo "root's" >"$case_dir/roots-folder/file"
		set -- env -u DELAY_CACHE -u XDG_CACHE_HOME HOME="$work/roothome" \
			"$variable=$case_dir/$value" TMPDIR="$case_dir/tmp" PATH="$work/bin:$PATH"
		case $script in
		test-in-chroot) set -- "$@" sh "$top/scripts/test-in-chroot" trixie ;;
		*) set -- "$@" sh "$top/scripts/$script" ;;
		esac
		# Bounded: a run that does not refuse may try the network.
		timeout 300 "$@" >"$case_dir/out" 2>&1
		got=$? failed_before=$status status=0
		[ "$got" -eq "$expected" ] || fail "$what: status $got, not $expected"
		if [ "$words" = - ]; then
			[ ! -s "$case_dir/out" ] || fail "$what: a message"
		fi
		for word in $(echo "$words" | tr , ' '); do
			[ "$word" = - ] || grep -q -- "$word" "$case_dir/out" || fail "$what: its message does not say $word"
		done
		[ "$(cat "$case_dir/roots-file")" = "root's" ] || fail "$what: root's file was changed"
		[ -f "$case_dir/roots-folder/file" ] || fail "$what: root's folder was removed"
		[ -z "$(ls -A "$case_dir/tmp")" ] || fail "$what: it made" $(ls -A "$case_dir/tmp")
		echo "$what: status $got$([ ! -s "$case_dir/out" ] || printf ', %s' "$(head -n 1 "$case_dir/out")")"
		[ "$status" -eq 0 ] || cat "$case_dir/out"
		[ "$failed_before" -eq 0 ] || status=1
	done
done <<TABLE
another-users DELAY_CACHE cache qemu,test-in-chroot 1 $work/another-users/cache,nobody,DELAY_CACHE
in-another-users-home HOME home qemu,test-in-chroot 1 $work/in-another-users-home/home,nobody,DELAY_CACHE
in-a-folder-all-can-write XDG_CACHE_HOME open qemu,test-in-chroot 1 $work/in-a-folder-all-can-write/open,DELAY_CACHE
through-another-users-link DELAY_CACHE home/cache qemu,test-in-chroot 1 $work/through-another-users-link/home,nobody,DELAY_CACHE
another-users-folder-within DELAY_CACHE cache qemu,test-in-chroot 1 $work/another-users-folder-within/cache/chroot-trixie,nobody,DELAY_CACHE
sticky-itself DELAY_CACHE cache qemu,test-in-chroot 1 $work/sticky-itself/cache,DELAY_CACHE
a-link-for-a-lock DELAY_CACHE cache qemu,test-in-chroot 1 .lock,link
sticky DELAY_CACHE sticky/cache need 0 -
sticky-new XDG_CACHE_HOME sticky need 0 -
TABLE
# The cache that the set-up made in the sticky folder is root's alone.
made=$work/sticky-new/sticky/delay
[ "$(stat -c '%U %a' "$made" 2>/dev/null)" = "root 755" ] || [ ! -e "$made" ] ||
	fail "the cache made in a sticky folder: $(stat -c '%U %a' "$made")"
exit $status
