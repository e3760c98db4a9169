#!/bin/sh
# scripts/macos as root, on a clone of the repository's last commit and this
# machine's Zig (CACHE, which sh scripts/test sets up), in a PID namespace
# and a mount namespace of the check's own, whose mounts are shared, as on a
# systemd host (cut off from this machine's first): whatever a run left
# running, or mounted here, is seen.
#
#   macos_check.sh killed REPOSITORY CACHE
#       SIGINT, SIGTERM, SIGHUP, SIGPIPE and SIGKILL, each while Zig compiles
#       delay (it reads a FIFO that delay.cpp includes, and no data comes):
#       nothing the run started is left running, nothing is mounted, and but
#       for SIGKILL, nothing is left in its temporary folder (TMPDIR)
#   macos_check.sh chroot REPOSITORY CACHE LLVM_BIN
#       in a chroot whose / is no mount point, as debootstrap makes one: both
#       builds are made and pass macho_check.sh; nothing is left running,
#       mounted, or in the chroot's /tmp
#   macos_check.sh steps REPOSITORY CACHE
#       scripts/test in that chroot says that its steps run without
#       namespaces of their own there, and why, and runs them: the set-up,
#       then the first build, whose cmake, a stand-in, fails and ends the
#       run; nothing is left running, mounted, or in the chroot's /tmp
set -u
if [ "$1" != --inside ]; then
	check=$1 repo=$2 cache=$3
	[ "$(id -u)" -eq 0 ] || { echo "skipped: scripts/macos runs Zig as another user only as root"; exit 77; }
	git -C "$repo" rev-parse -q --verify HEAD >/dev/null || { echo "skipped: $repo is not a git clone"; exit 77; }
	[ -f "$cache/zig/version" ] || { echo "skipped: no Zig in $cache; sh scripts/test sets it up"; exit 77; }
	unshare --mount --propagation private --pid --fork --mount-proc true 2>/dev/null ||
		{ echo "skipped: this system allows no PID or mount namespace here"; exit 77; }
	work=$(mktemp -d "${TMPDIR:-/tmp}/delay-macos-check.XXXXXX")
	unshare --mount --propagation private --pid --fork --kill-child --mount-proc sh "$0" --inside "$work" "$@"
	status=$?
	# The mounts made inside went with that namespace, and its processes.
	rm -rf --one-file-system "$work"
	exit $status
fi
work=$2 check=$3 repo=$4 cache=$5 llvm=${6:-}
top=$(cd "$(dirname "$0")/.." && pwd)
# Shared, as on a systemd host, within this namespace alone.
mount -n --make-rshared / || exit 1
status=0 stand_ins=
fail() { echo "FAILED ($check): $*"; status=1; }
table() { findmnt -rn -o TARGET,SOURCE,FSTYPE,OPTIONS,PROPAGATION; }
# running PID: PID has not ended (a zombie has).
running() {
	read -r stat 2>/dev/null <"/proc/$1/stat" || return 1
	stat=${stat##*) }
	[ "${stat%% *}" != Z ]
}
# left: every process of this namespace but this shell and the one it keeps
# ($keep): what a run left. Run in this shell, not in a subshell, which
# would be one of them.
keep=
left() {
	for proc in /proc/[0-9]*; do
		pid=${proc#/proc/}
		[ "$pid" = $$ ] || [ "$pid" = "$keep" ] || ! running "$pid" || echo "$pid"
	done
}
# gone WHAT: nothing the run started is left running within 30 s (a loaded
# machine is slow to end processes), and the mount table is as it was
# ($before); what is left is named, and ended.
gone() {
	for tenth in $(seq 300); do
		left >"$work/left"
		[ -s "$work/left" ] || break
		sleep 0.1
	done
	if [ -s "$work/left" ]; then
		fail "$1: left running:"
		while read -r pid; do ps -o pid=,user=,args= -p "$pid" | cut -c 1-160; done <"$work/left"
		kill -KILL $(cat "$work/left") 2>/dev/null
	fi
	table >"$work/table"
	echo "$before" | cmp -s - "$work/table" || { fail "$1: the mount table changed:"; echo "$before" | diff - "$work/table"; }
}

# fixture: a chroot at $root whose / is a plain folder, no mount point, as
# debootstrap leaves one: this system's /usr and /etc bound in read-only
# (and dpkg's records, which scripts/test reads), the links of a merged
# /usr, a /tmp of its own, this namespace's /proc, /dev, the cache at
# /root/.cache/delay and a clone of the repository at /root/delay. Its
# mounts are noted in no table (mount -n): /run is this machine's.
fixture() {
	root=$work/root
	mkdir -p "$root/usr" "$root/etc" "$root/var/lib/dpkg" "$root/proc" "$root/dev" "$root/tmp" \
		"$root/root/.cache/delay" || exit 1
	chmod 755 "$root" && chmod 1777 "$root/tmp" && chmod 700 "$root/root" || exit 1
	for dir in bin sbin lib lib32 lib64 libx32; do
		if [ -L "/$dir" ]; then
			ln -s "$(readlink "/$dir")" "$root/$dir"
		elif [ -d "/$dir" ]; then
			mkdir "$root/$dir" && read_only "/$dir"
		fi
	done
	for dir in /usr /etc /var/lib/dpkg; do
		read_only $dir
	done
	mount -n -t proc proc "$root/proc" && mount -n --rbind /dev "$root/dev" &&
		mount -n --bind "$cache" "$root/root/.cache/delay" && git clone -q "$repo" "$root/root/delay" || exit 1
	# Where / is no mount point, its propagation cannot be made private.
	if chroot "$root" unshare --mount --propagation private true 2>"$work/refused"; then
		fail "the fixture's / is a mount point: unshare --mount --propagation private works in it"
		exit 1
	fi
	echo "in the chroot, / is no mount point: $(cat "$work/refused")"
}
read_only() { mount -n --bind "$1" "$root$1" && mount -n -o remount,bind,ro "$root$1" || exit 1; }
# in_chroot COMMAND...: runs COMMAND in the chroot as the test command runs
# in scripts/test-in-chroot's, with a bare environment; its output in $log.
in_chroot() {
	log=$work/log
	chroot "$root" /usr/bin/env -i HOME=/root PATH=${stand_ins:+$stand_ins:}/usr/sbin:/usr/bin:/sbin:/bin \
		LANG=C.UTF-8 "$@" </dev/null >"$log" 2>&1
}
# chroot_clean WHAT: after a run in the chroot, nothing is left running,
# mounted or in its /tmp.
chroot_clean() {
	gone "$1"
	[ -z "$(ls -A "$root/tmp")" ] || fail "$1: left in the chroot's /tmp:" $(ls -A "$root/tmp")
}

case $check in
killed)
	clone=$work/delay
	git clone -q "$repo" "$clone" || exit 1
	# The FIFO, where every user may read it.
	chmod 711 "$work" && mkdir -m 755 "$work/fifo" && mkfifo -m 644 "$work/fifo/held.h" && mkdir "$work/tmp" || exit 1
	echo "#include \"$work/fifo/held.h\"" >>"$clone/src/delay.cpp"
	setpriv --reuid=nobody --regid=nogroup --clear-groups test -r "$work/fifo/held.h" ||
		{ echo "skipped: the user nobody cannot reach $work (TMPDIR)"; exit 77; }
	before=$(table)
	# The signal, and the status that the script's end by it gives.
	while read -r signal expected; do
		what="SIG$signal while Zig compiled delay"
		rm -f "$work/reading"
		# Holds the FIFO open, once Zig opens it, and writes nothing.
		(
			exec 3>"$work/fifo/held.h"
			touch "$work/reading"
			exec sleep 600
		) &
		keep=$!
		# SIGINT as a terminal's foreground job has it: a job of this shell
		# would start with it ignored.
		DELAY_CACHE=$cache TMPDIR=$work/tmp perl -e '$SIG{INT} = "DEFAULT"; exec @ARGV or die "exec: $!"' \
			sh "$clone/scripts/macos" >"$work/log" 2>&1 &
		run=$!
		# A loaded machine may take minutes to get there.
		for tenth in $(seq 3000); do
			[ ! -e "$work/reading" ] && running $run || break
			sleep 0.1
		done
		if [ ! -e "$work/reading" ]; then
			cat "$work/log"
			fail "$what: Zig never read the FIFO"
			kill -KILL $run $keep 2>/dev/null
			wait
			break
		fi
		kill -$signal $run
		wait $run 2>/dev/null
		got=$?
		[ $got -eq "$expected" ] || { cat "$work/log"; fail "$what: status $got, not $expected"; }
		gone "$what"
		kill $keep
		wait $keep 2>/dev/null
		keep=
		if [ "$signal" = KILL ]; then
			# Killed, it could remove nothing: its temporary folder stays.
			rm -rf "$work/tmp/"*
		else
			[ -z "$(ls -A "$work/tmp")" ] || fail "$what: left in its temporary folder:" $(ls -A "$work/tmp")
		fi
		[ $status -ne 0 ] || echo "$what: nothing left"
	done <<-EOF
		INT 130
		TERM 143
		HUP 129
		PIPE 141
		KILL 137
	EOF
	;;
chroot)
	fixture
	before=$(table)
	in_chroot sh /root/delay/scripts/macos || { cat "$log"; fail "scripts/macos in the chroot"; }
	while read -r name cpu; do
		sh "$top/tests/macho_check.sh" "$root/root/delay/build/macos-$name" $cpu "$llvm" || fail "the $name build"
	done <<-EOF
		x86_64 X86_64
		arm64 ARM64
	EOF
	chroot_clean "scripts/macos in the chroot"
	;;
steps)
	fixture
	# The builds' cmake: it says how it was called, and fails.
	stand_ins=/stand-ins
	mkdir "$root$stand_ins" || exit 1
	cat >"$root$stand_ins/cmake" <<-'EOF'
		#!/bin/sh
		echo "stand-in cmake $*"
		exit 3
	EOF
	chmod 755 "$root$stand_ins/cmake"
	before=$(table)
	in_chroot sh /root/delay/scripts/test
	got=$?
	grep '^scripts/test: the steps run without namespaces' "$log" ||
		fail "scripts/test did not say that its steps run without namespaces of their own"
	grep -q '^scripts/test: the steps run without namespaces of their own here (unshare: .*propagation' "$log" ||
		fail "scripts/test did not say why its steps run without namespaces of their own"
	grep -q '^stand-in cmake --preset ' "$log" || fail "scripts/test never reached its first build"
	! grep '^left by' "$log" || fail "scripts/test blamed the set-up for litter"
	[ $got -eq 3 ] || fail "scripts/test: status $got, not the stand-in cmake's 3"
	[ $status -eq 0 ] || cat "$log"
	chroot_clean "scripts/test in the chroot"
	;;
*)
	echo "no such case: $check"
	exit 1
	;;
esac
[ $status -eq 0 ] && echo "$check: passed"
exit $status
