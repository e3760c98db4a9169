#!/bin/sh
# The download site's apt or dnf repository, used as a person uses it. The
# site FIRST (one release) is served on 127.0.0.1:8080, the URL it was made
# for; in a fresh root, the page's own command (index.html) installs
# delay-tenths, whose delay then waits; then SECOND (a later release added)
# is served, and an upgrade brings the later one. Each protection is then shown on
# a served copy of FIRST with one fault, in a fresh root: the package
# manager refuses it, says why, and installs nothing; and the same copy with
# that protection taken away (made anew and signed by KEY, the key that
# signed the sites, or the check turned off) is taken, which shows that the
# refusal came from the protection alone. dnf's case also checks that the
# RPM for x86_64 says what the Debian package for amd64 says (name,
# version, summary, description, license, conflicts, packager), in each
# release of SECOND.
#
#   repository_check.sh apt|dnf FIRST SECOND KEY
#
# FIRST and SECOND are sites made by sh scripts/release --site DIR
# http://127.0.0.1:8080, in that order, signed by the OpenPGP key in KEY.
#
# A root is this system as its user has it, seen through an overlay whose
# changes go to the check's memory: apt's sources emptied, then only the
# site's; dnf installs into an empty folder there (--installroot). The
# server, apt and dnf run in namespaces of the check's own: a network
# namespace with loopback alone; a mount namespace, whose mounts (a tmpfs
# for all that the check writes, the roots) vanish with it; and a PID
# namespace, so that everything started there (gpg's agents that dnf
# starts too) ends with the check, however it ends. This system's packages,
# sources and files are read, never changed. Needs root.
set -u
usage="usage: repository_check.sh apt|dnf FIRST SECOND KEY"
port=8080
url=http://127.0.0.1:$port
package=delay-tenths

case ${1-} in
--rpm-signature)
	# For rpmsign (resign_rpm_other): the signature of the header, which it
	# hands in a named pipe or, as "-" or nothing, on standard input, by its
	# version. sqop needs no agent.
	key=$2 signature=$3 header=${4:--}
	[ "$header" != - ] || header=/dev/stdin
	exec sqop sign --no-armor "$key" <"$header" >"$signature"
	;;
--in-namespaces) ;;
apt | dnf)
	[ $# -eq 4 ] || { echo "$usage" >&2; exit 2; }
	for site in "$2" "$3"; do
		[ -f "$site/index.html" ] && [ -f "$site/$package.asc" ] ||
			{ echo "$site is not a download site (no index.html, no $package.asc); $usage" >&2; exit 2; }
	done
	[ -f "$4" ] || { echo "$4: no such key; $usage" >&2; exit 2; }
	[ "$(id -u)" -eq 0 ] || { echo "skipped: the check mounts roots of its own, which needs root"; exit 77; }
	# PROGRAM:PACKAGE, for each program that the case runs.
	needed="unshare:util-linux setpriv:util-linux ip:iproute2 curl:curl /usr/bin/python3:python3 sqop:sqop"
	case $1 in
	apt) needed="$needed apt-get:apt apt-ftparchive:apt-utils" ;;
	dnf) needed="$needed dnf:dnf rpm:rpm rpmsign:rpm createrepo_c:createrepo-c dpkg-deb:dpkg" ;;
	esac
	for need in $needed; do
		command -v "${need%%:*}" >/dev/null ||
			{ echo "skipped: no ${need%%:*} (the package ${need#*:}; sh scripts/test installs it)"; exit 77; }
	done
	unshare --net --mount --pid --fork true 2>/dev/null ||
		{ echo "skipped: this system allows no network, mount and PID namespaces here"; exit 77; }
	# The namespaces end with this shell: setpriv has the kernel kill
	# unshare when this shell ends (the shell that setpriv starts checks
	# that this one had not already ended), and unshare (--kill-child) kills
	# the namespaces' first process when unshare ends, which ends every
	# other process there.
	setpriv --pdeathsig KILL sh -c '[ "$PPID" = "$1" ] || exit 1; shift; exec "$@"' - $$ \
		unshare --net --mount --propagation private --pid --fork --mount-proc --kill-child \
		sh "$(realpath "$0")" --in-namespaces "$1" "$(realpath "$2")" "$(realpath "$3")" "$(realpath "$4")" &
	wait $!
	exit
	;;
*) echo "$usage" >&2; exit 2 ;;
esac

# In the namespaces, as their first process.
manager=$2 first=$3 second=$4 key=$5
status=0
fail() { echo "FAILED: $*"; status=1; }
ip link set lo up || exit 1
# All that the check writes goes to a tmpfs on /tmp, which hides this
# system's /tmp from here on: the sites, the key and this script may lie
# there, and are read through descriptors opened before, or copied.
script=$(cat "$0")
exec 3<"$first" 4<"$second" 5<"$key"
mount -n -t tmpfs -o mode=755 tmpfs /tmp || exit 1
work=/tmp
mkdir "$work/tmp" "$work/home" "$work/keys" "$work/roots" "$work/layers"
printf '%s\n' "$script" >"$work/repository_check.sh"
cp -R /proc/self/fd/3/. "$work/first" && cp -R /proc/self/fd/4/. "$work/second" &&
	cat /proc/self/fd/5 >"$work/keys/right.key" || exit 1
exec 3<&- 4<&- 5<&-
first=$work/first second=$work/second
# The releases: FIRST's, and the later one SECOND adds.
old=$(ls "$first/releases")
new=$(ls "$second/releases" | grep -vxF "$old")
[ "$(echo "$old" | wc -w)" -eq 1 ] && [ "$(echo "$new" | wc -w)" -eq 1 ] ||
	{ echo "FAILED: FIRST holds one release, and SECOND one more: they hold $(echo $old), $(ls "$second/releases")"; exit 1; }
# As patterns (grep -E).
old_pattern=$(echo "$old" | sed 's/[.]/\\./g') new_pattern=$(echo "$new" | sed 's/[.]/\\./g')
# None of the caller's settings reaches the tools: no proxy, no
# ~/.rpmmacros or ~/.curlrc; Debian's own programs.
export HOME="$work/home" TMPDIR="$work/tmp" PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C.UTF-8
unset http_proxy https_proxy no_proxy HTTP_PROXY HTTPS_PROXY NO_PROXY ALL_PROXY all_proxy

# Another key, of the check's own, to sign what the site's key should.
sqop generate-key "delay check, another key <another@delay.invalid>" >"$work/keys/other.key" &&
	sqop extract-cert <"$work/keys/other.key" >"$work/keys/other.asc" || exit 1

# The server, on the folder served, whose files are replaced to serve
# another site: copied, never linked, and so with new times. A site made
# before the other would otherwise look older to the package manager's
# If-Modified-Since, and the server would answer "not modified".
served=$work/served
serve() {
	rm -rf "$served"
	cp -R "$1" "$served"
}
serve "$first"
python3 -m http.server --bind 127.0.0.1 --directory "$served" "$port" >"$work/server.log" 2>&1 &
server=$!
tries=0
until curl -fsS -o /dev/null "$url/index.html" 2>/dev/null; do
	tries=$((tries + 1))
	if [ "$tries" -ge 100 ] || ! kill -0 "$server" 2>/dev/null; then
		cat "$work/server.log"
		echo "FAILED: the server did not start on $url"
		exit 1
	fi
	sleep 0.1
done

# new_root: $root, a fresh root: this system through an overlay whose
# changes go to the tmpfs, with /proc, /dev, and a /dev/shm, /tmp, /run and
# home folder of its own.
roots=0
new_root() {
	roots=$((roots + 1))
	root=$work/roots/$roots layer=$work/layers/$roots
	mkdir -p "$root" "$layer/upper" "$layer/work"
	mount -n -t overlay overlay -o "lowerdir=/,upperdir=$layer/upper,workdir=$layer/work" "$root" &&
		mount -n -t proc proc "$root/proc" &&
		mount -n --rbind /dev "$root/dev" &&
		mount -n -t tmpfs -o mode=1777 tmpfs "$root/dev/shm" &&
		mount -n -t tmpfs -o mode=1777 tmpfs "$root/tmp" &&
		mount -n -t tmpfs -o mode=755 tmpfs "$root/run" &&
		mount -n -t tmpfs -o mode=700 tmpfs "$root/root"
}
# in_root COMMAND...: runs it in the root, as its root user, with a
# login's environment; debconf asks nothing, as no one would answer.
in_root() {
	chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 TERM=dumb \
		DEBIAN_FRONTEND=noninteractive "$@" </dev/null
}
# session COMMAND: runs the command line in the root's shell, showing it
# and what it writes, indented; what it wrote is kept in $work/out.
session() {
	printf '%s\n' "$1" | sed '1s/^/    # /; 2,$s/^/    /'
	in_root sh -c "$1" >"$work/out" 2>&1
	session_status=$?
	# Progress rewritten after carriage returns, as a terminal shows it.
	sed -e 's/\r$//' -e 's/.*\r//' -e 's/^/    /' "$work/out"
	[ "$session_status" -eq 0 ] || echo "    (status $session_status)"
	return "$session_status"
}
# said PATTERN: the last session wrote a line that matches (grep -E).
said() { grep -Eq "$1" "$work/out"; }

# page_command ID: what the served page tells users to run in its section
# ID: the text of the first <pre> after <h2 id="ID">, unescaped, without
# the sudo that the root's root user needs not.
page_command() {
	awk -v id="$1" '
		index($0, "<h2 id=\"" id "\">") == 1 { section = 1; next }
		section && /<pre>/ { sub(/.*<pre>/, ""); text = 1 }
		text && /<\/pre>/ { sub(/<\/pre>.*/, ""); print; exit }
		text { print }' "$served/index.html" |
		sed -e 's/&lt;/</g' -e 's/&gt;/>/g' -e 's/&quot;/"/g' -e 's/&amp;/\&/g' -e 's/^sudo //' -e 's/&& sudo /\&\& /g'
}

# waits DELAY: DELAY 5, run in the root, waits at least half a second and
# exits with status 0.
waits() {
	waits_started=$(date +%s%N)
	in_root "$1" 5
	waits_status=$?
	waits_ms=$((($(date +%s%N) - waits_started) / 1000000))
	echo "    # $1 5: status $waits_status after $waits_ms ms"
	[ "$waits_status" -eq 0 ] && [ "$waits_ms" -ge 500 ] ||
		fail "$1 5 exited with status $waits_status after $waits_ms ms: it must wait at least 500 ms and exit 0"
}

# Signatures, made as scripts/site makes them: sign KEY (Release.gpg,
# repomd.xml.asc), clearsign KEY (InRelease), KEY right or other.
sign() { sqop sign "$work/keys/$1.key"; }
clearsign() { sqop inline-sign --as=clearsigned "$work/keys/$1.key"; }

# The apt repository's faults, and what takes their protection away.
dists=$served/dists/stable
# change_packages: one byte of delay-tenths' entry in this architecture's
# Packages changes (its synopsis starts in lower case), and Packages.gz,
# which apt fetches, is made from it.
change_packages() {
	packages=$dists/main/binary-$(dpkg --print-architecture)/Packages
	sed -i 's/^Description: Wait /Description: wait /' "$packages"
	grep -q '^Description: wait ' "$packages" || { echo "no \"Description: Wait\" in $packages" >&2; return 1; }
	gzip -9n <"$packages" >"$packages.gz"
}
# remake_release: Release lists the files as they are now, unsigned.
remake_release() {
	rm -f "$dists/InRelease" "$dists/Release.gpg"
	{
		sed '/^MD5Sum:/,$d' "$dists/Release"
		apt-ftparchive release "$dists" | sed -n '/^MD5Sum:/,$p'
	} >"$work/Release"
	mv "$work/Release" "$dists/Release"
}
# sign_release_right, sign_release_other: InRelease and Release.gpg made
# anew, signed by that key.
sign_release() { clearsign "$1" <"$dists/Release" >"$dists/InRelease" && sign "$1" <"$dists/Release" >"$dists/Release.gpg"; }
sign_release_right() { sign_release right; }
sign_release_other() { sign_release other; }
# serve_key_other: the site's key, as apt fetches it, is the other key.
serve_key_other() { sqop dearmor <"$work/keys/other.asc" >"$served/$package.gpg"; }

# This system's dpkg database, as every apt root's own: copied once, whole.
# Another program may be installing packages meanwhile (the machine is
# shared), and a root that read the database through the overlay as it
# changes would find it half-written: dpkg "was interrupted", or a package
# "needs to be reinstalled". The copy is taken again, every 2 s for up to
# 5 minutes, until dpkg --audit finds nothing in it.
dpkg_copy() {
	dpkg_copy_waited=0
	until rm -rf "$work/dpkg" && cp -a /var/lib/dpkg "$work/dpkg" 2>/dev/null &&
		[ -z "$(ls -A "$work/dpkg/updates")" ] && [ -z "$(dpkg --admindir="$work/dpkg" --audit 2>&1)" ]; do
		if [ "$dpkg_copy_waited" -ge 300 ]; then
			echo "skipped: this system's dpkg database stays in the middle of a change (dpkg --audit):"
			dpkg --admindir="$work/dpkg" --audit
			exit 77
		fi
		[ "$dpkg_copy_waited" -gt 0 ] || echo "waiting for another program to finish installing packages (dpkg --audit)"
		sleep 2
		dpkg_copy_waited=$((dpkg_copy_waited + 2))
	done
}
# apt_install: in a fresh root, with no apt sources, the copy of the dpkg
# database, and neither Debian's delay nor delay-tenths installed, the
# page's command for Debian, which installs delay-tenths; where it fails,
# apt-get install again, as a user would try. Its status, and the version
# installed, in $install_status and $installed. A proxy that this
# system's apt may use is not used for the server, which it could not
# reach; and man-db's trigger, which indexes every manual page anew (10 s
# and more on a busy machine), is off, as in Debian's container images.
apt_install() {
	install_status=1 installed=
	new_root && rm -rf "$root/etc/apt/sources.list" "$root/etc/apt/sources.list.d" "$root/etc/apt/keyrings/$package.gpg" \
		"$root/var/lib/man-db/auto-update" &&
		echo 'Acquire::http::Proxy::127.0.0.1 "DIRECT";' >"$root/etc/apt/apt.conf.d/00delay-check-no-proxy" &&
		mkdir "$root/etc/apt/sources.list.d" "$layer/dpkg" && cp -a "$work/dpkg/." "$layer/dpkg/" &&
		mount -n --bind "$layer/dpkg" "$root/var/lib/dpkg" && in_root dpkg --purge delay "$package" >/dev/null 2>&1 ||
		{ fail "the root could not be made"; return 1; }
	command=$(page_command debian)
	[ -n "$command" ] || { fail "the page tells Debian's users no command"; return 1; }
	session "$command"
	install_status=$?
	if [ "$install_status" -ne 0 ]; then
		mv "$work/out" "$work/page-out"
		session "apt-get install -y $package"
		cat "$work/page-out" >>"$work/out"
	fi
	installed=$(in_root dpkg-query -W -f '${Status} ${Version}' "$package" 2>/dev/null |
		awk '$1 " " $2 " " $3 == "install ok installed" { print $4 }')
	return "$install_status"
}

# The dnf repository's faults, and what takes their protection away.
repodata=$served/repodata
# change_primary: one byte of the x86_64 entry in primary.xml.gz changes
# (its summary starts in lower case); the file keeps its name.
change_primary() {
	primary=$(echo "$repodata"/*-primary.xml.gz)
	gzip -dc "$primary" | sed '/<arch>x86_64<\/arch>/,/<\/summary>/s/<summary>Wait /<summary>wait /' >"$work/primary.xml"
	grep -q '<summary>wait ' "$work/primary.xml" || { echo "no x86_64 \"<summary>Wait\" in $primary" >&2; return 1; }
	gzip -9n <"$work/primary.xml" >"$primary"
}
# remake_repomd: repomd.xml records primary.xml.gz as it is now, unsigned.
remake_repomd() {
	primary=$(echo "$repodata"/*-primary.xml.gz)
	rm -f "$repodata/repomd.xml.asc"
	awk -v checksum="$(sha256sum <"$primary" | cut -d' ' -f1)" -v size="$(stat -c %s "$primary")" \
		-v open_checksum="$(gzip -dc "$primary" | sha256sum | cut -d' ' -f1)" -v open_size="$(gzip -dc "$primary" | wc -c)" '
		/<data type="primary">/ { primary = 1 }
		primary && /<checksum / { sub(/>[0-9a-f]*</, ">" checksum "<") }
		primary && /<open-checksum / { sub(/>[0-9a-f]*</, ">" open_checksum "<") }
		primary && /<size>/ { sub(/>[0-9]*</, ">" size "<") }
		primary && /<open-size>/ { sub(/>[0-9]*</, ">" open_size "<") }
		/<\/data>/ { primary = 0 }
		{ print }' "$repodata/repomd.xml" >"$work/repomd.xml"
	mv "$work/repomd.xml" "$repodata/repomd.xml"
}
# sign_repomd_right, sign_repomd_other: repomd.xml.asc made anew, signed by
# that key.
sign_repomd() { sign "$1" <"$repodata/repomd.xml" >"$repodata/repomd.xml.asc"; }
sign_repomd_right() { sign_repomd right; }
sign_repomd_other() { sign_repomd other; }
# resign_rpm_other: the x86_64 RPM of FIRST signed by the other key alone.
resign_rpm_other() {
	rpm_file=$served/releases/$old/$package-$old-1.x86_64.rpm
	{
		rpmsign --delsign "$rpm_file" &&
			rpmsign --addsign --define "_gpg_name other" \
				--define "__gpg_sign_cmd /bin/sh sh $work/repository_check.sh --rpm-signature $work/keys/other.key %{__signature_filename} %{?__plaintext_filename:%{__plaintext_filename}}" \
				"$rpm_file"
	} >"$work/rpmsign.log" 2>&1 || { cat "$work/rpmsign.log"; return 1; }
	echo "  served: $(rpm -qip "$rpm_file" 2>/dev/null | grep '^Signature')"
}
# remake_repodata: the index made anew from the packages as scripts/site
# makes it, unsigned.
remake_repodata() {
	rm -f "$repodata/repomd.xml.asc"
	(cd "$served" && createrepo_c --quiet --update --no-database --general-compress-type=gz .)
}
# no_repo_gpgcheck, no_gpgcheck: the served .repo turns that check off.
no_repo_gpgcheck() { sed -i 's/^repo_gpgcheck=1$/repo_gpgcheck=0/' "$served/$package.repo"; }
no_gpgcheck() { sed -i 's/^gpgcheck=1$/gpgcheck=0/' "$served/$package.repo"; }

# dnf installs into a folder of the root, as its own root (--installroot),
# empty but for the repository, which dnf looks for there first. Nothing
# there names the release (no system-release package): dnf needs one given,
# which the repository does not use.
rpm_root=/rpm-root
dnf="dnf --installroot=$rpm_root --releasever=1"
# dnf_install: in a fresh root, the page's command for dnf, with its files
# in the installroot, which installs delay-tenths. Its status, and the
# version installed, in $install_status and $installed.
dnf_install() {
	install_status=1 installed=
	new_root || { fail "the root could not be made"; return 1; }
	command=$(page_command rpm | sed -e "s| /etc/| $rpm_root/etc/|g" -e "s|dnf install |$dnf install -y |")
	case $command in
	*"curl "*"$package.repo"*"&& $dnf install -y $package") ;;
	*) fail "the page tells dnf's users no command that fetches $package.repo and installs $package: $command"; return 1 ;;
	esac
	session "mkdir -p $rpm_root/etc/yum.repos.d"
	session "$command"
	install_status=$?
	installed=$(in_root rpm --root "$rpm_root" -q --qf '%{VERSION}' "$package" 2>/dev/null) || installed=
	return "$install_status"
}

# case_start WHAT, case_end: a case's heading, and its time.
case_start() {
	echo
	echo "$manager: $1"
	case_started=$(date +%s)
}
case_end() { echo "  ($(($(date +%s) - case_started)) s)"; }

# install_and_upgrade DELAY UPGRADE SHOW PATTERN: FIRST served, the page's
# command installs its release, whose DELAY waits, and the command line SHOW
# shows it; then SECOND served, the command line UPGRADE brings the later, as
# SHOW's output matching PATTERN tells, and DELAY waits again.
install_and_upgrade() {
	case_start "install $package with the page's command, then upgrade it"
	if ${manager}_install; then
		[ "$installed" = "$old" ] || fail "$manager installed $package ${installed:-not at all}, not $old"
		waits "$1"
		session "$3"
		serve "$second"
		echo "  (the server now serves SECOND)"
		session "$2" || fail "$2"
		session "$3"
		said "$4" || fail "$2 did not bring $package $new"
		waits "$1"
	else
		fail "the page's command failed"
	fi
	case_end
}

# a_case EXPECTED REASON FAULTS WHAT: FIRST served with each of FAULTS
# made in turn; then the page's command either installs FIRST's (EXPECTED
# taken) or fails (refused), saying REASON, and installs nothing.
a_case() {
	case_start "$4"
	serve "$first"
	for fault in $3; do
		$fault || { fail "$4: $fault on the served site"; return; }
	done
	${manager}_install
	case $1 in
	refused)
		[ "$install_status" -ne 0 ] || fail "$4: the install did not fail"
		said "$2" || fail "$4: $manager did not say \"$2\""
		[ -z "$installed" ] || fail "$4: $manager installed $package $installed"
		;;
	taken)
		[ "$installed" = "$old" ] || fail "$4: $manager installed $package ${installed:-not at all}, not $old"
		;;
	esac
	case_end
}

# same_metadata DEB RPM: the RPM says what the Debian package says.
same_metadata() {
	case_start "the RPM and the Debian package of $(dpkg-deb -f "$1" Version) say the same"
	echo "    # rpm -qip ${2##*/}"
	rpm -qip "$2" 2>/dev/null | sed 's/^/    /'
	echo "    # dpkg-deb -f ${1##*/} Package Version Maintainer Conflicts Description"
	dpkg-deb -f "$1" Package Version Maintainer Conflicts Description | sed 's/^/    /'
	# FIELD TAG: the deb's FIELD (Summary its synopsis, Description the
	# rest as text, License its copyright file's), the RPM's TAG.
	while read -r field tag; do
		case $field in
		Summary) dpkg-deb -f "$1" Description | head -n 1 ;;
		Description) dpkg-deb -f "$1" Description | sed -e '1d' -e 's/^ //' -e 's/^\.$//' ;;
		License) dpkg-deb --fsys-tarfile "$1" | tar -xOf - "./usr/share/doc/$package/copyright" |
			awk '/^License:/ { sub(/^License: */, ""); print; exit }' ;;
		Conflicts) dpkg-deb -f "$1" Conflicts | tr ',' '\n' | sed 's/^ *//; s/ .*//' | sort ;;
		*) dpkg-deb -f "$1" "$field" ;;
		esac >"$work/deb-field"
		rpm -qp --qf "$tag" "$2" 2>/dev/null >"$work/rpm-field"
		[ "$field" != Conflicts ] || sort -o "$work/rpm-field" "$work/rpm-field"
		if [ -s "$work/deb-field" ] && cmp -s "$work/deb-field" "$work/rpm-field"; then
			echo "  $field: the same, $(head -n 1 "$work/deb-field")"
		else
			fail "$(dpkg-deb -f "$1" Version): the Debian package's $field is not the RPM's $tag:"
			diff "$work/deb-field" "$work/rpm-field" | sed 's/^/    /'
		fi
	done <<FIELDS
Package %{NAME}\n
Version %{VERSION}\n
Summary %{SUMMARY}\n
Description %{DESCRIPTION}\n
License %{LICENSE}\n
Conflicts [%{CONFLICTNAME}\n]
Maintainer %{PACKAGER}\n
FIELDS
	case_end
}

started=$(date +%s)
case $manager in
apt)
	# apt keeps the lists it has where a site's Release is dated before
	# theirs, as it would be if replayed.
	case_start "SECOND's Release is dated after FIRST's"
	release_date() { sed -n 's/^Date: //p' "$1/dists/stable/Release"; }
	echo "  FIRST: $(release_date "$first"); SECOND: $(release_date "$second")"
	[ "$(date -d "$(release_date "$second")" +%s)" -gt "$(date -d "$(release_date "$first")" +%s)" ] ||
		fail "SECOND's Release is not dated after FIRST's: apt keeps FIRST's lists, and upgrades nothing"
	case_end
	dpkg_copy
	install_and_upgrade /usr/bin/delay "apt-get update && apt-get upgrade -y" \
		"dpkg -s $package | grep -E '^(Status|Version):'" "^Version: $new_pattern\$"
	while IFS='|' read -r expected reason faults what; do
		a_case "$expected" "$reason" "$faults" "$what"
	done <<TABLE
refused|Failed to fetch .*/Packages|change_packages|one byte of Packages changed, Release as it was: refused
taken||change_packages remake_release sign_release_right|the same, Release made anew and signed by the site's key: taken
refused|is not signed|sign_release_other|InRelease and Release.gpg signed by another key: refused
taken||sign_release_other serve_key_other|the same, the other key served as the site's: taken
TABLE
	;;
dnf)
	# dnf takes the metadata it has for 48 hours (metadata_expire): the
	# upgrade asks for them anew, as dnf upgrade --refresh does.
	install_and_upgrade "$rpm_root/usr/bin/delay" "$dnf upgrade -y --refresh" \
		"rpm --root $rpm_root -q $package" "^$package-$new_pattern-"
	while IFS='|' read -r expected reason faults what; do
		a_case "$expected" "$reason" "$faults" "$what"
	done <<TABLE
refused|checksum doesn't match|change_primary|one byte of primary.xml.gz changed, repomd.xml as it was: refused
taken||change_primary remake_repomd sign_repomd_right|the same, repomd.xml made anew and signed by the site's key: taken
refused|GPG signature verification error|sign_repomd_other|repomd.xml signed by another key: refused
taken||sign_repomd_other no_repo_gpgcheck|the same, repo_gpgcheck=0 in the served .repo: taken
refused|Public key for $package-$old_pattern-1\.x86_64\.rpm is not installed|resign_rpm_other remake_repodata sign_repomd_right|the x86_64 RPM signed by another key, the index made anew and signed by the site's key: refused
taken||resign_rpm_other remake_repodata sign_repomd_right no_gpgcheck|the same, gpgcheck=0 in the served .repo: taken
TABLE
	for release in "$second"/releases/*; do
		version=${release##*/}
		same_metadata "$release/${package}_${version}_amd64.deb" "$release/$package-$version-1.x86_64.rpm"
	done
	;;
esac
echo
echo "$manager: $(($(date +%s) - started)) s in all"
exit $status
