#!/bin/sh
# No file of the project names a Debian mirror: the scripts take the archive
# from the system's own apt sources, as apt does, so that a machine whose
# apt uses another mirror uses it here too.
#
#   no_mirror.sh GIT REPOSITORY
set -u
git=$1
cd "$2" || exit 1
# Only this project's own repository: not one that holds the source inside it.
top=$("$git" rev-parse --show-toplevel) || exit 1
[ "$(cd "$top" && pwd -P)" = "$(pwd -P)" ] || { echo "FAILED: $2 is not the top of its git repository, $top is"; exit 1; }
# Debian's mirror hosts by name, and any address of an archive's root.
hosts='(deb|ftp[0-9]*|security|snapshot|archive|httpredir|cdn-fastly[.]deb|mirrors?)[.]([a-z0-9-]+[.])*debian[.]org'
roots='https?://[A-Za-z0-9.-]+(:[0-9]+)?(/[A-Za-z0-9._-]+)*/debian(-security|-ports)?/?([[:space:]"'\'']|$)'
if "$git" grep -n -I -i -E "$hosts|$roots"; then
	echo "FAILED: the files above name a Debian mirror"
	exit 1
fi
echo "no file names a Debian mirror"
