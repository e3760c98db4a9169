#!/bin/sh
# A packager's build of the release's source tarball, as Debian's, Fedora's,
# the BSDs' and Homebrew's tools make it: unpacked inside another git
# repository (whose last commit is from 2001), configured without a preset,
# built, and tested with CTest, which must pass. Its manual page carries the
# date of the repository's last commit, of which the tarball is, not the
# enclosing repository's, nor the day of the build.
#
#   packager_build.sh REPOSITORY SITE
#
# SITE is a download site that the release made of the commit
# (scripts/release --site), where the tarball is.
set -u
repo=$1
git -C "$repo" rev-parse -q --verify HEAD >/dev/null || { echo "skipped: $repo is not a git clone"; exit 77; }
version=$(git -C "$repo" show HEAD:CMakeLists.txt | sed -n 's/^project(delay VERSION \([^ ]*\) .*/\1/p')
tarball=$2/releases/$version/delay-$version.tar.gz
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
enclosing=$work/enclosing
git init -q "$enclosing" &&
	GIT_AUTHOR_DATE=2001-01-01T12:00:00Z GIT_COMMITTER_DATE=2001-01-01T12:00:00Z \
		git -C "$enclosing" -c user.name=old -c user.email=old@example.invalid commit -q --allow-empty -m old ||
	exit 1
tar -xzf "$tarball" -C "$enclosing" || exit 1
source=$enclosing/$(basename "$tarball" .tar.gz)
# No SOURCE_DATE_EPOCH, as the release would set.
unset SOURCE_DATE_EPOCH
cd "$work" || exit 1
if ! { cmake -S "$source" -B b -DCMAKE_BUILD_TYPE=Release >log 2>&1 && cmake --build b --parallel 2 >>log 2>&1; }; then
	cat log
	echo "FAILED: the plain build"
	exit 1
fi
ctest --test-dir b --parallel 2 >ctest.log 2>&1
status=$?
tail -n 4 ctest.log | sed -n '/tests passed/p'
[ $status -eq 0 ] || { cat ctest.log; echo "FAILED: its tests"; exit 1; }
# A packager's build tests all it has: nothing there is left out.
! grep -q 'tests did not run' ctest.log || { cat ctest.log; echo "FAILED: tests skipped in a plain build"; exit 1; }
expected=$(TZ=UTC git -C "$repo" log -1 --format=%cd --date=format-local:'%B %-d, %Y')
date=$(sed -n 's/^\.Dd //p' b/delay.1)
[ "$date" = "$expected" ] || { echo "FAILED: the manual page is of $date, not of the commit's $expected"; exit 1; }
echo "the manual page is of $date, the commit's"
