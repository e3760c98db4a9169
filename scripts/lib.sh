# Sourced by the scripts in scripts/ and tests/: the project's top folder,
# the host's Debian release, where the downloads are kept (as root, only
# where no other user could change them), a temporary folder removed on
# exit, how a signal ends everything a script started, the cache's locks
# and folders, the table of machines, and how a step says what it does.

top=$(cd "$(dirname "$0")/.." && pwd)
me=$(basename "$0")

# The host: Debian 13 (trixie) or 12 (bookworm), amd64, or another.
[ ! -f /etc/os-release ] || . /etc/os-release
codename=${VERSION_CODENAME:-}
supported="Debian 13 (trixie) and Debian 12 (bookworm), on amd64"

# cron and env -i leave HOME unset: the password database knows it.
if [ -z "${HOME:-}" ]; then
	HOME=$(getent passwd "$(id -u)" | cut -d: -f6)
	if [ -z "$HOME" ]; then
		echo "$me: HOME is not set, and the password database has no home for user $(id -u): set HOME," \
			"or DELAY_CACHE to a folder for the set-up's downloads" >&2
		exit 1
	fi
	export HOME
fi

# One cache for every clone and build folder on this machine: the private apt
# state (package lists and archives), and what the set-up unpacks or builds
# from it. DELAY_CACHE overrides it.
cache=${DELAY_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/delay}

# path_folders PATH: every folder that a lookup of PATH passes through,
# links followed as the kernel follows them, one a line, up to the first
# part of PATH that is not there.
path_folders() {
	path_rest=$1 path_dir=/ path_links=0
	case $path_rest in /*) ;; *) path_rest=$PWD/$path_rest ;; esac
	echo /
	while [ -n "$path_rest" ]; do
		path_name=${path_rest%%/*}
		[ "$path_name" = "$path_rest" ] && path_rest= || path_rest=${path_rest#*/}
		path_next=${path_dir%/}/$path_name
		case $path_name in
		'' | .) ;;
		..) path_dir=$(dirname "$path_dir") ;;
		*)
			if [ -L "$path_next" ]; then
				# As the kernel, no more than 40 links.
				[ $((path_links += 1)) -le 40 ] || return 0
				path_target=$(readlink "$path_next")
				case $path_target in /*) path_dir=/ ;; esac
				path_rest=$path_target/$path_rest
			elif [ -d "$path_next" ]; then
				path_dir=$path_next
				echo "$path_dir"
			else
				return 0
			fi
			;;
		esac
	done
}

# others_can_change [sticky]: of lines "MODE UID GID PATH" (as stat's -c
# '%A %u %g %n' and find's -printf '%M %U %G %p\n' write them), the first
# whose entry a user other than root owns or can write, and why; links,
# whose mode means nothing, aside, and with "sticky" a sticky folder of
# root's, in which no one else can move or remove root's entries (as /tmp).
# Names are looked up for the message alone: a release's record would
# name the password database as read.
others_can_change() {
	awk -v sticky="${1:-}" '
		function name(database, id,   command, entry) {
			command = "getent " database " " id
			entry = ""
			command | getline entry
			close(command)
			sub(/:.*/, "", entry)
			return entry != "" ? entry : id
		}
		{ path = $0; sub(/^[^ ]+ [^ ]+ [^ ]+ /, "", path) }
		$1 ~ /^l/ { next }
		$2 != 0 { print path " belongs to user " name("passwd", $2); exit }
		sticky && $1 ~ /^d........[tT]$/ { next }
		substr($1, 9, 1) == "w" { print "every user can write " path; exit }
		substr($1, 6, 1) == "w" && $3 != 0 { print "group " name("group", $3) " can write " path; exit }'
}

# As root, the cache is root's alone: whoever could change it could have
# root's runs truncate or remove any file, with a link where a lock goes or
# a record that names what to remove (as under sudo -E, where HOME is
# still theirs). So every folder on its path is root's and writable by
# root alone, or sticky, and so are the cache and all in it, sticky or not.
# The path is checked before the cache is made, and again after, as
# another user may have made a folder of it in a sticky one meanwhile.
# What root's scripts make is writable by root alone.
if [ "$(id -u)" -eq 0 ]; then
	umask 022
	cache_path() { path_folders "$cache" | xargs -r -d '\n' stat -c '%A %u %g %n' | others_can_change sticky; }
	cache_wrong=$(cache_path)
	[ -n "$cache_wrong" ] || { mkdir -p "$cache" && cache_wrong=$(cache_path); } || exit 1
	cache_advice=
	if [ -z "$cache_wrong" ]; then
		# Files may come and go meanwhile, in another run's hands.
		cache_wrong=$(find -H "$cache" -printf '%M %U %G %p\n' 2>/dev/null | others_can_change)
		cache_advice="remove what in it is not root's, or "
	fi
	if [ -n "$cache_wrong" ]; then
		echo "$me: another user could change the cache, $cache: $cache_wrong. Through it, they could have" \
			"root's runs truncate or remove any file: ${cache_advice}set DELAY_CACHE to a folder of root's," \
			"such as $(getent passwd 0 | cut -d: -f6)/.cache/delay." >&2
		exit 1
	fi
fi

# This script's own temporary folder, and the cache folders it is filling
# (see part), removed however it ends. The programs it runs keep theirs in
# it too: killed, dpkg-deb leaves its own behind. The caller's is kept in
# $outer_tmpdir (empty where TMPDIR was not set).
outer_tmpdir=${TMPDIR-}
tmp=$(mktemp -d "${TMPDIR:-/tmp}/delay-$me.XXXXXX")
TMPDIR=$tmp
export TMPDIR
parts=
# cleanup, on exit: the jobs still running are stopped, the script's own
# clean-up (at_exit, where it has one) runs, and the temporary folders go.
# Nothing stops it half-way: further signals are ignored, and a command that
# fails does not end it.
cleanup() {
	trap '' INT TERM HUP PIPE
	[ -z "$own_jobs" ] || stop_jobs
	! command -v at_exit >/dev/null || at_exit || :
	rm -rf "$tmp" || :
	printf '%s\n' "$parts" | while IFS= read -r part; do
		[ -z "$part" ] || rm -rf "$part" || :
	done
}
trap cleanup EXIT

# The jobs this script started (own, just after each "&") and has not yet
# waited for (await). A signal ends them and what they started, and nothing
# else: a shell that ran this script with exec may have left jobs of its
# own, children of this shell too, which are not this script's to end.
own_jobs=
own() { own_jobs="$own_jobs $!"; }

# await PID: waits for the job PID and returns its status. The job is then
# forgotten: once waited for, its PID may be another process's.
await() {
	await_status=0
	wait "$1" || await_status=$?
	await_left=
	for await_pid in $own_jobs; do
		[ "$await_pid" = "$1" ] || await_left="$await_left $await_pid"
	done
	own_jobs=$await_left
	return $await_status
}

# The processes this script started: those of the jobs given that are still
# its children (a PID that is not has ended, and may be another process's
# now), and all that they started, parents before children.
descendants() {
	cat /proc/[0-9]*/stat 2>/dev/null | awk -v shell=$$ -v jobs="$*" '
		{ pid = $1; sub(/.*\) /, ""); parent[pid] = $2 }
		END {
			n = split(jobs, job, " ")
			for (i = 1; i <= n; i++)
				if ((job[i] in parent) && parent[job[i]] == shell && !(job[i] in found)) {
					found[job[i]] = 1
					print job[i]
				}
			do {
				more = 0
				for (p in parent)
					if (!(p in found) && (parent[p] in found)) { found[p] = 1; more = 1; print p }
			} while (more)
		}'
}

# Those of the processes given that have not ended (zombies have).
alive() {
	for pid in "$@"; do
		cat "/proc/$pid/stat" 2>/dev/null
	done | awk '{ pid = $1; sub(/.*\) /, "") } $1 != "Z" { print pid }'
}

# stop_jobs: ends every process this script started, whatever signals it
# ignores: a job of a non-interactive shell starts with SIGINT ignored, and
# programs that keep the ignore, as apt-get does, would run on. They are
# stopped first, so that none starts another unseen, then sent SIGTERM, and
# after a second SIGKILL; then it waits (up to 5 s) until they have ended.
# A job started just before a signal, and not yet noted, is $!.
stop_jobs() {
	stop_pids=
	# Some of those listed have ended since: kill fails for them alone.
	for stop_round in 1 2 3; do
		stop_pids="$stop_pids $(descendants $own_jobs ${!:-})"
		kill -STOP $stop_pids 2>/dev/null || :
	done
	kill -TERM $stop_pids 2>/dev/null || :
	kill -CONT $stop_pids 2>/dev/null || :
	for stop_round in 1 2 3 4 5 6 7 8 9 10; do
		stop_pids=$(alive $stop_pids)
		[ -n "$stop_pids" ] || break
		sleep 0.1
	done
	if [ -n "$stop_pids" ]; then
		kill -KILL $stop_pids 2>/dev/null || :
		for stop_round in $(seq 50); do
			stop_pids=$(alive $stop_pids)
			[ -n "$stop_pids" ] || break
			sleep 0.1
		done
	fi
	# The jobs that have ended are waited for; then all are forgotten.
	for stop_pid in $own_jobs; do
		[ -n "$(alive "$stop_pid")" ] || wait "$stop_pid" 2>/dev/null || :
	done
	own_jobs=
}

# On Ctrl-C, SIGTERM, a closed terminal (SIGHUP) or a closed pipe (SIGPIPE),
# every process this script started ends (stop_jobs); then the script
# cleans up and exits. Further signals are ignored meanwhile.
interrupted() {
	trap '' INT TERM HUP PIPE
	stop_jobs
	# What the script itself started that left it (a daemon).
	! command -v after_interruption >/dev/null || after_interruption || :
	cleanup
	trap - EXIT
	exit "$1"
}
trap 'interrupted 130' INT
trap 'interrupted 143' TERM
trap 'interrupted 129' HUP
trap 'interrupted 141' PIPE

# run COMMAND...: runs it as a job and waits for it, so that a signal is
# handled at once rather than when it ends. Its standard input is /dev/null.
run() {
	"$@" &
	own
	await $!
}

# lock ITEM: one set-up at a time writes the cache's ITEM, so that two clones
# or two terminals may run at once; the second waits, and says so. Held until
# the script ends.
lock() {
	mkdir -p "$cache"
	# Opened without truncating it, and never through a link, which would
	# have it make or change what the link names.
	if [ -L "$cache/$1.lock" ]; then
		echo "$me: the lock $cache/$1.lock is a link, which no set-up makes: remove it" >&2
		exit 1
	fi
	exec 9>>"$cache/$1.lock"
	if ! flock -n 9; then
		echo "waiting for another set-up to finish with $cache/$1"
		run flock 9
	fi
}

# part PATH: makes $part a new folder beside the cache's PATH, to fill, check
# and then move into place (place), so that nothing half-made is ever at
# PATH. What an interrupted run left beside PATH goes first: call it with
# PATH's lock held.
part() {
	rm -rf "$1".part.*
	mkdir -p "$(dirname "$1")"
	part=$(mktemp -d "$1.part.XXXXXX")
	chmod 755 "$part"
	parts="$parts
$part"
}

# place PART PATH: moves the filled PART into place, in one rename.
place() {
	rm -rf "$2"
	mv "$1" "$2"
}

# merged_usr ROOT: makes a root unpacked from Debian packages look like a
# system with merged /usr, whatever the release: Debian 13's libc6 ships
# only usr/lib, Debian 12's lib as well. Programs then find their loader
# and libraries by either name.
merged_usr() {
	for dir in bin sbin lib lib32 lib64; do
		if [ -d "$1/$dir" ] && [ ! -L "$1/$dir" ]; then
			mkdir -p "$1/usr/$dir"
			cp -a "$1/$dir/." "$1/usr/$dir/"
			rm -rf "${1:?}/$dir"
		fi
		[ ! -d "$1/usr/$dir" ] || [ -e "$1/$dir" ] || ln -s "usr/$dir" "$1/$dir"
	done
}

# unpack_root ROOT DEB...: unpacks the packages into ROOT, merged as above.
unpack_root() {
	unpack_root_into=$1
	shift
	for deb in "$@"; do
		dpkg-deb -x "$deb" "$unpack_root_into"
	done
	merged_usr "$unpack_root_into"
}

# made_by: this script's name and the start of its SHA-256, for the version
# file of what it makes in the cache, so that a changed script makes it
# again.
made_by() { echo "$me $(sha256sum <"$0" | cut -c 1-16)"; }

# apt's progress indicators where a person watches; plain lines for a log.
[ -t 1 ] && apt_quiet= || apt_quiet=-q

# step [--show] WHAT COMMAND...: says what is being done, runs COMMAND and
# says how long it took; any failing command within it (a function of
# several, say) fails the step. On a terminal COMMAND's output shows as it
# comes. Elsewhere it is kept, and shown only if COMMAND fails (with --show:
# as it comes); meanwhile no 20 s pass without a line saying that it still
# runs. Its variables are step_*, so that it changes none of its caller's.
step() {
	step_show=
	if [ "$1" = --show ]; then
		step_show=1
		shift
	fi
	step_what=$1
	shift
	echo "$step_what"
	step_started=$(date +%s)
	rm -f "$tmp/step.status"
	if [ -t 1 ]; then
		(set -e; "$@") &
		own
		await $! && step_status=0 || step_status=$?
	else
		: >"$tmp/step.log"
		(
			set +e
			(set -e; "$@") >>"$tmp/step.log" 2>&1
			echo $? >"$tmp/step.status"
		) &
		own
		step_job=$! step_shown=0 step_quiet=0
		while :; do
			[ -f "$tmp/step.status" ] && step_finished=1 || step_finished=
			step_size=$(wc -c <"$tmp/step.log")
			if [ -n "$step_show" ] && [ "$step_size" -gt "$step_shown" ]; then
				tail -c +$((step_shown + 1)) "$tmp/step.log" | head -c $((step_size - step_shown))
				step_shown=$step_size step_quiet=0
			elif [ -z "$step_finished" ] && [ $((step_quiet += 1)) -ge 20 ]; then
				step_last=$(tail -n 1 "$tmp/step.log" | cut -c 1-100)
				echo "  ... still at it after $(($(date +%s) - step_started)) s${step_last:+: $step_last}"
				step_quiet=0
			fi
			[ -n "$step_finished" ] && break
			run sleep 1
		done
		await $step_job
		step_status=$(cat "$tmp/step.status")
		[ "$step_status" -eq 0 ] || [ -n "$step_show" ] || cat "$tmp/step.log" >&2
	fi
	if [ "$step_status" -ne 0 ]; then
		echo "failed after $(($(date +%s) - step_started)) s: $step_what" >&2
		return "$step_status"
	fi
	echo "  done in $(($(date +%s) - step_started)) s"
}

# archive SUITE: the Debian archive that this system's apt takes SUITE from,
# as apt reads its sources (one-line .list files and deb822 .sources files
# alike); nothing where it has none.
archive() {
	apt-get indextargets --no-release-info --format '$(TARGET_OF) $(RELEASE) $(REPO_URI)' |
		awk -v suite="$1" '$1 == "deb" && $2 == suite { print $3; exit }'
}

# host_supported: stops where the set-up cannot run, and says where it can.
host_supported() {
	if [ "${ID:-}" != debian ] || [ "$(dpkg --print-architecture 2>/dev/null)" != amd64 ]; then
		echo "$me: this set-up runs on $supported; this system is ${PRETTY_NAME:-unknown}$(
			command -v dpkg >/dev/null && echo ", $(dpkg --print-architecture)")." \
			"The build command in README.md needs only CMake, a C++ compiler, git and musl-gcc, on any Linux." >&2
		exit 1
	fi
	case $codename in
	trixie | bookworm) ;;
	*) echo "$me: this set-up is tested on $supported; this is ${PRETTY_NAME:-Debian $codename}: trying anyway" ;;
	esac
}

# openpgp_sign KEYS SOP-COMMAND...: signs standard input with the OpenPGP
# key in the folder KEYS (openpgp.key, and openpgp.password where it has
# one), writing to standard output what sqop's command makes: a signature
# (sign), or the message signed inline (inline-sign --as=clearsigned). sqop
# needs no agent, which would outlive the script.
openpgp_sign() {
	openpgp_sign_keys=$1
	shift
	if [ -f "$openpgp_sign_keys/openpgp.password" ]; then
		sqop "$@" --with-key-password="$openpgp_sign_keys/openpgp.password" "$openpgp_sign_keys/openpgp.key"
	else
		sqop "$@" "$openpgp_sign_keys/openpgp.key"
	fi
}

# The rows of cmake/machines.txt, their fields separated by | alone:
#   machines | while IFS='|' read -r debian name uname preset target format emulator release rpm; do ...
machines() {
	sed -e '/^[[:space:]]*#/d' -e '/^[[:space:]]*$/d' -e 's/[[:space:]]*|[[:space:]]*/|/g' \
		-e 's/^[[:space:]]*//' -e 's/[[:space:]]*$//' "$top/cmake/machines.txt"
}
