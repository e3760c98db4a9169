#!/bin/sh
# scripts/test-in-chroot harms nothing outside what it made, however it
# ends, shown with stand-ins for debootstrap, chroot and git (and for
# dpkg-query, so that nothing is installed) on PATH, on a cache of the
# check's own, in a mount namespace of the check's own whose mounts are
# shared, as on a systemd host (cut off from this machine's first, so that
# nothing reaches it), with a /var/tmp of its own. After each case the
# namespace's mount table is as it was, no process of the runs is left,
# nothing is left in /var/tmp or in the runs' temporary folder (TMPDIR),
# nothing half-made is in the kept folder, and the kept cache is whole:
#
#   chroot_check.sh bind        SIGTERM just after /sys is bound into the chroot
#   chroot_check.sh link        /var/tmp a link to another folder
#   chroot_check.sh pipe        the output piped into head -n 4 (SIGPIPE)
#   chroot_check.sh twice       SIGTERM during the clean-up after a failed
#                               run; SIGTERM during a run, and again during
#                               the clean-up
#   chroot_check.sh killed      SIGKILL while the tarball is written, and
#                               while the chroot runs; the next run removes
#                               what they left
#   chroot_check.sh concurrent  two runs at once: the second waits, and the
#                               tarball is one run's, whole
#   chroot_check.sh arguments   2x, 0, an unknown release, OFFLINE x, four
#                               arguments, a number of 20 digits: status 2,
#                               nothing made; 010, 08, 1 010: decimal
#   chroot_check.sh exec        SIGTERM to the script run by a shell's exec:
#                               the shell's own job is not ended
#   chroot_check.sh noexec      /var/tmp mounted noexec, nodev and nosuid, as
#                               on a hardened host: the chroot's programs
#                               run, debootstrap's too, and its devices work
#   chroot_check.sh record      the kept record of the chroot names a folder
#                               of root's, a link, or another user's folder
#                               where the script makes its chroots: each is
#                               left alone, and the record dropped
set -u
check=$1
top=$(cd "$(dirname "$0")/.." && pwd)
[ "$(id -u)" -eq 0 ] || { echo "skipped: scripts/test-in-chroot needs root"; exit 77; }

if [ "$check" != --inside ]; then
	unshare --mount --propagation private true 2>/dev/null ||
		{ echo "skipped: this system allows no mount namespace here"; exit 77; }
	work=$(mktemp -d "${TMPDIR:-/tmp}/delay-chroot-check.XXXXXX")
	unshare --mount --propagation private sh "$0" --inside "$check" "$work"
	status=$?
	# The mounts made inside went with that namespace; left processes (of a
	# run that failed this check) would be named above.
	grep -lzxF "DELAY_CACHE=$work/cache" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3 | xargs -r kill -KILL 2>/dev/null
	rm -rf --one-file-system "$work"
	exit $status
fi
check=$2 work=$3
# Shared, as on a systemd host, within this namespace alone.
mount --make-rshared / || exit 1
cache=$work/cache kept=$work/cache/chroot-trixie marks=$work/marks
mkdir -p "$work/bin" "$work/vartmp" "$work/tmp" "$marks" "$kept/cache"
mount --bind "$work/vartmp" /var/tmp || exit 1
real_mount=$(command -v mount) real_rm=$(command -v rm)
PATH=$work/bin:$PATH
export CHECK_MARKS="$marks"

# The stand-ins. debootstrap writes the tarball slowly, in ten pieces, each
# naming its writer; unpacking mounts /proc in the root and unmounts it, and
# runs a program of the root's and writes to a device node there, as its
# second stage does.
cat >"$work/bin/debootstrap" <<'EOF'
#!/bin/sh
case $2 in
--make-tarball=*)
	for piece in 1 2 3 4 5 6 7 8 9 10; do
		echo "piece $piece of $$" >>"${2#--make-tarball=}"
		[ "$piece" != 3 ] || touch "$CHECK_MARKS/tarball"
		sleep 0.1
	done
	;;
--unpack-tarball=*)
	root=$4
	mkdir -p "$root/etc/apt" "$root/proc" "$root/sys" "$root/dev" "$root/var/cache/apt/archives" "$root/root" || exit 1
	mount -t proc proc "$root/proc" && umount "$root/proc" || exit 1
	mkdir -p "$root/bin" && printf '#!/bin/sh\n' >"$root/bin/true" && chmod +x "$root/bin/true" || exit 1
	"$root/bin/true" && mknod "$root/null" c 1 3 && echo >"$root/null" && rm "$root/null"
	;;
*) exit 1 ;;
esac
EOF
# chroot runs a program of the root's, as the real one runs env there,
# leaves a process behind that ignores SIGTERM, as Wine's server would, and
# takes CHECK_WAIT tenths of a second, printing a line each tenth where
# CHECK_TALK is set, before it ends with CHECK_STATUS.
cat >"$work/bin/chroot" <<'EOF'
#!/bin/sh
"$1/bin/true" || exit
sh -c 'trap "" TERM INT HUP; while :; do sleep 0.2; done' "$0-daemon" </dev/null >/dev/null 2>&1 &
touch "$CHECK_MARKS/chroot"
for tenth in $(seq "${CHECK_WAIT:-0}"); do
	[ -z "${CHECK_TALK:-}" ] || echo "the test command's line $tenth"
	sleep 0.1
done
exit "${CHECK_STATUS:-0}"
EOF
cat >"$work/bin/git" <<'EOF'
#!/bin/sh
[ "$1" = clone ] && mkdir -p "$4"
EOF
cat >"$work/bin/dpkg-query" <<'EOF'
#!/bin/sh
echo 'install ok installed'
EOF
chmod +x "$work/bin/"*
# spy COMMAND WHEN MARK: COMMAND, called with the text WHEN among its
# arguments, leaves MARK and takes a second longer, so that a signal comes
# just after it.
spy() {
	cat >"$work/bin/$1" <<EOF
#!/bin/sh
case " \$* " in
*" $2 "*) "$(eval echo \$real_$1)" "\$@"; status=\$?; touch "$marks/$3"; sleep 1; exit \$status ;;
esac
exec "$(eval echo \$real_$1)" "\$@"
EOF
	chmod +x "$work/bin/$1"
}

status=0
fail() { echo "FAILED ($check): $*"; status=1; }
table() { findmnt -rn -o TARGET,SOURCE,FSTYPE,OPTIONS,PROPAGATION; }
# The processes of the runs: those with the check's cache in their
# environment.
runs_left() { grep -lzxF "DELAY_CACHE=$cache" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3; }
# A whole tarball: ten pieces, of one writer.
tarball() {
	mkdir -p "$kept/debootstrap"
	for piece in 1 2 3 4 5 6 7 8 9 10; do echo "piece $piece of 1"; done >"$kept/debootstrap/minbase.tar"
}
whole_tarball() {
	[ "$(wc -l <"$kept/debootstrap/minbase.tar")" -eq 10 ] &&
		[ "$(cut -d' ' -f4 "$kept/debootstrap/minbase.tar" | sort -u | wc -l)" -eq 1 ] ||
		fail "the kept tarball is not one run's, whole:" $(cut -d' ' -f2,4 "$kept/debootstrap/minbase.tar")
}
echo kept >"$kept/cache/kept"
before=$(table) vartmp=$work/vartmp
# start NAME [RELEASE [RUNS]]: a run in the background, its PID in $run, its
# output in NAME.log.
start() {
	log=$work/$1.log
	shift
	[ $# -gt 0 ] || set -- trixie
	DELAY_CACHE=$cache TMPDIR=$work/tmp sh "$top/scripts/test-in-chroot" "$@" >"$log" 2>&1 &
	run=$!
}
# await_mark MARK: waits up to 2 minutes for MARK (a loaded machine takes
# seconds where an idle one takes tenths).
await_mark() {
	for tenth in $(seq 1200); do
		[ ! -e "$marks/$1" ] || return 0
		sleep 0.1
	done
	fail "no $1 within 2 minutes"
	return 1
}
# ended WHAT STATUS: the run ($run) ends, within 2 minutes, with STATUS.
ended() {
	for tenth in $(seq 1200); do
		state=$(awk '{ sub(/.*\) /, ""); print $1 }' "/proc/$run/stat" 2>/dev/null)
		[ -n "$state" ] && [ "$state" != Z ] || break
		sleep 0.1
	done
	if [ -n "$state" ] && [ "$state" != Z ]; then
		fail "$1: still running after 2 minutes"
		kill -KILL "$run"
	fi
	wait "$run"
	got=$?
	[ "$got" -eq "$2" ] || { fail "$1: status $got, not $2"; cat "$log"; }
	rm -f "$marks"/*
}
# clean WHAT [killed]: nothing of the runs is left; of a killed run, no
# process and no mount (the next run removes the rest).
clean() {
	for tenth in $(seq 30); do
		[ -n "$(runs_left)" ] || break
		sleep 0.1
	done
	for pid in $(runs_left); do
		fail "$1: process left: $(tr '\0' ' ' <"/proc/$pid/cmdline")"
		kill -KILL "$pid" 2>/dev/null
	done
	table >"$work/after"
	echo "$before" >"$work/before"
	cmp -s "$work/before" "$work/after" || { fail "$1: the mount table changed:"; diff "$work/before" "$work/after"; }
	grep -qx kept "$kept/cache/kept" 2>/dev/null || fail "$1: the kept cache lost its file"
	if [ "${2:-}" = killed ]; then
		# Killed, it could remove nothing: its temporary folder stays.
		rm -rf "$work/tmp/"*
		return
	fi
	[ -z "$(ls -A "$work/tmp")" ] || fail "$1: left in its temporary folder:" $(ls -A "$work/tmp")
	[ -z "$(ls -A "$vartmp")" ] || fail "$1: left in /var/tmp:" $(ls -A "$vartmp")
	left=$(cd "$kept" && find . -name '*.part*' -o -name chroot)
	[ -z "$left" ] || fail "$1: left in the kept folder:" $left
}

case $check in
bind)
	tarball
	spy mount /sys bound
	CHECK_WAIT=1200 start run
	await_mark bound && kill -TERM "$run"
	ended "SIGTERM just after /sys was bound" 143
	clean "SIGTERM just after /sys was bound"
	;;
link)
	# /var a folder of links to the real one's entries, its tmp one to a
	# folder of the check's own, on the same file system as the kept cache.
	mkdir "$work/var" "$work/realvar" "$work/linked"
	# Private, or the mount over /var would reach it too.
	mount --bind /var "$work/realvar" && mount --make-private "$work/realvar" || exit 1
	for entry in "$work/realvar"/* "$work/realvar"/.[!.]*; do
		[ ! -e "$entry" ] && [ ! -L "$entry" ] || [ "${entry##*/}" = tmp ] || ln -s "$entry" "$work/var/${entry##*/}"
	done
	ln -s "$work/linked" "$work/var/tmp"
	mount --bind "$work/var" /var || exit 1
	before=$(table) vartmp=$work/linked
	tarball
	start run
	ended "a run with /var/tmp a link" 0
	clean "a run with /var/tmp a link"
	;;
pipe)
	tarball
	# In a session of its own, so that the runs alone are waited for.
	CHECK_TALK=1 CHECK_WAIT=1200 DELAY_CACHE=$cache TMPDIR=$work/tmp \
		sh -c 'sh "$1/scripts/test-in-chroot" trixie 2>&1 | head -n 4' - "$top" >"$work/run.log" &
	run=$! log=$work/run.log
	ended "the output piped into head -n 4" 0
	clean "the output piped into head -n 4"
	;;
twice)
	tarball
	spy rm --one-file-system removing
	CHECK_STATUS=1 start run
	await_mark removing && kill -TERM "$run"
	ended "SIGTERM during the clean-up after a failed run" 1
	clean "SIGTERM during the clean-up after a failed run"
	CHECK_WAIT=1200 start run
	await_mark chroot && kill -TERM "$run"
	await_mark removing && kill -TERM "$run"
	ended "SIGTERM during a run, and again during the clean-up" 143
	clean "SIGTERM during a run, and again during the clean-up"
	;;
killed)
	start run
	await_mark tarball && kill -KILL "$run"
	ended "SIGKILL while the tarball was written" 137
	clean "SIGKILL while the tarball was written" killed
	CHECK_WAIT=1200 start run
	await_mark chroot && kill -KILL "$run"
	ended "SIGKILL while the chroot ran" 137
	clean "SIGKILL while the chroot ran" killed
	whole_tarball
	start run
	ended "the run after SIGKILL" 0
	clean "the run after SIGKILL"
	grep -q "^making a fresh" "$log" || fail "the run after SIGKILL made no chroot"
	;;
concurrent)
	start one
	one=$run one_log=$log
	start two
	two=$run
	run=$one log=$one_log
	ended "the first of two runs at once" 0
	run=$two log=$work/two.log
	ended "the second of two runs at once" 0
	clean "two runs at once"
	whole_tarball
	grep -h "^waiting for" "$work/one.log" "$work/two.log" || fail "neither run waited for the other"
	;;
arguments)
	# The arguments, the status, and the runs made, with the network and
	# without.
	while IFS='|' read -r arguments expected online offline; do
		[ "$expected" -ne 0 ] || tarball
		# Unquoted: the words are the arguments.
		start run $arguments
		ended "arguments $arguments" "$expected"
		if [ "$expected" -ne 0 ]; then
			grep -q . "$log" || fail "arguments $arguments: no message"
			[ ! -e "$kept/debootstrap" ] || fail "arguments $arguments: the kept folder was made"
		fi
		made=$(grep -c '^running sh scripts/test in' "$log") made_offline=$(grep -c '^running .*with no network)$' "$log")
		[ "$made" -eq $((online + offline)) ] && [ "$made_offline" -eq "$offline" ] ||
			fail "arguments $arguments: $made runs, $made_offline with no network, not $((online + offline)) and $offline"
		clean "arguments $arguments"
		rm -rf "$kept/debootstrap" "$kept/archives"
	done <<TABLE
trixie 2x|2|0|0
trixie 0|2|0|0
sid|2|0|0
trixie 1 x|2|0|0
trixie 1 1 1|2|0|0
trixie 99999999999999999999|2|0|0
trixie 1 99999999999999999999|2|0|0
trixie 010|0|10|0
trixie 08|0|8|0
trixie 1 010|0|1|10
trixie 0000000001|0|1|0
TABLE
	;;
exec)
	tarball
	CHECK_WAIT=1200 DELAY_CACHE=$cache TMPDIR=$work/tmp sh -c 'sleep 600 & echo $! >"$2/sleep"; exec sh "$1/scripts/test-in-chroot" trixie' \
		- "$top" "$work" >"$work/run.log" 2>&1 &
	run=$! log=$work/run.log
	await_mark chroot && kill -TERM "$run"
	ended "SIGTERM to the script that a shell ran with exec" 143
	sleep=$(cat "$work/sleep")
	[ "$(ps -o args= -p "$sleep")" = "sleep 600" ] || fail "the job of the shell that ran the script with exec was ended"
	kill "$sleep" 2>/dev/null
	clean "SIGTERM to the script that a shell ran with exec"
	;;
noexec)
	mount -o remount,bind,noexec,nodev,nosuid /var/tmp || exit 1
	before=$(table)
	tarball
	start run
	ended "a run with /var/tmp noexec, nodev and nosuid" 0
	clean "a run with /var/tmp noexec, nodev and nosuid"
	grep -q '^running sh scripts/test in' "$log" || fail "with /var/tmp noexec, nodev and nosuid: no test command run"
	;;
record)
	tarball
	mkdir "$work/roots" "$vartmp/delay-chroot-trixie.nobody"
	echo "root's" >"$work/roots/file"
	chown nobody "$vartmp/delay-chroot-trixie.nobody"
	echo "nobody's" >"$vartmp/delay-chroot-trixie.nobody/file"
	ln -s "$work/roots" "$vartmp/delay-chroot-trixie.linked"
	for named in "$work/roots" /var/tmp/delay-chroot-trixie.linked /var/tmp/delay-chroot-trixie.nobody; do
		echo "$named" >"$kept/chroot"
		start run
		ended "a record naming $named" 0
		grep -q "names no chroot" "$log" || fail "a record naming $named: no word of it"
		[ -f "$work/roots/file" ] && [ -L "$vartmp/delay-chroot-trixie.linked" ] &&
			[ -f "$vartmp/delay-chroot-trixie.nobody/file" ] || fail "a record naming $named: what it named was removed"
	done
	rm -rf "$vartmp/delay-chroot-trixie.linked" "$vartmp/delay-chroot-trixie.nobody"
	clean "records naming what the script did not make"
	;;
*)
	echo "no such case: $check"
	exit 1
	;;
esac
[ $status -eq 0 ] && echo "$check: passed"
exit $status
