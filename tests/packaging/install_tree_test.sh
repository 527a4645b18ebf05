#!/bin/sh
# Installs the build into a scratch folder and checks what a desktop and a
# package manager look at: the programs and their manual pages, the desktop
# entry and the icon it names, the store metadata and the desktop entry it
# launches, and the copyright and changelog, whose version is the build's.
#   install_tree_test.sh BUILD_DIR SCRATCH_DIR VERSION
set -eu
build=$1
root=$2
version=$3
prefix="$root/usr"

rm -rf "$root"
cmake --install "$build" --prefix "$prefix" >/dev/null

status=0
fail() { echo "$*"; status=1; }

for program in havrelin tzxsplit tzxplay tzxtap; do
  [ -x "$prefix/bin/$program" ] || fail "missing program bin/$program"
  [ -s "$prefix/share/man/man1/$program.1.gz" ] || fail "missing manual page of $program"
done

desktop="$prefix/share/applications/havrelin.desktop"
desktop-file-validate "$desktop" || fail "desktop-file-validate rejects $desktop"
icon=$(sed -n 's/^Icon=//p' "$desktop")
[ -f "$prefix/share/icons/hicolor/scalable/apps/$icon.svg" ] ||
  fail "the desktop entry's Icon=$icon names no installed icon"
exec_program=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
[ -x "$prefix/bin/$exec_program" ] || fail "the desktop entry's Exec=$exec_program is not installed"

# validate-tree also checks that the launchable desktop entry is installed.
appstreamcli validate-tree --no-net "$root" || fail "appstreamcli rejects the installed metadata"
metainfo=$(ls "$prefix"/share/metainfo/*.metainfo.xml)
release=$(sed -n 's/.*<release version="\([^"]*\)".*/\1/p' "$metainfo" | head -n 1)
[ "$release" = "$version" ] || fail "the newest release in $metainfo is '$release', not $version"

doc="$prefix/share/doc/havrelin"
grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' "$doc/copyright" ||
  fail "$doc/copyright is not in the machine-readable format"
entry=$(gzip -dc "$doc/changelog.gz" | head -n 1)
case "$entry" in
  "havrelin ($version) "*) ;;
  *) fail "the changelog's newest entry is '$entry', not version $version" ;;
esac
exit $status
