#!/bin/sh
# Installs the Debian packages that Havrelin needs and that are missing.
#   install-deps.sh run    what building and running the application needs
#   install-deps.sh test   that, the reference tape tools the tests compare with,
#                          the checkers of the desktop entry and store metadata,
#                          and the PulseAudio server and recorder that live
#                          playback is tested with
#   install-deps.sh package  what building and checking the Debian package needs
#   install-deps.sh windows  what cross-building the tools for Windows, running
#                          them under wine and packing their zip needs
set -eu

# help2man makes the tools' manual pages from their --help at build time;
# portaudio19-dev is the audio library tzxplay plays tapes through (it brings
# ALSA's development files too); pasmo assembles tzxplay's turbo loader.
# libz80ex-dev and opense-basic make the emulated 48K Spectrum of tape/spectrum
# (libz80ex's Z80 and Debian's free ROM), on which tzxplay --turbo is to load
# a tape as the real machine does and take the machine's state once the
# program runs.
run_packages="build-essential cmake qt6-base-dev zlib1g-dev fonts-liberation help2man portaudio19-dev pasmo libz80ex-dev opense-basic"
# The turbo loader is tested on that emulated Spectrum, fed the audio and
# sox's copies of it; fuse-emulator-utils' snapconv reads and writes
# snapshots beside ours. pasmo (above) also saves the code blocks of the TAP
# files that scripts/make_sample_taps.py makes for the checking script.
test_packages="libgtest-dev fuse-emulator-utils zmakebas desktop-file-utils appstream pulseaudio pulseaudio-utils sox"
# dpkg-shlibdeps (dpkg-dev) finds the dependencies and needs file; lintian checks the package.
package_packages="dpkg-dev file lintian"
# mingw-w64 with posix threads (std::thread) cross-builds the tools for 64-bit
# Windows against libz-mingw-w64-dev's zlib; wine runs them here (64-bit
# only: wine64); help2man and groff make their manual pages as text. The
# emulated Spectrum's Z80 core is z80ex's Debian source package, which
# `apt-get source` fetches (dpkg-dev unpacks it; python3 runs the fetching
# script), and opense-basic's ROM and copyright go into the zip.
windows_packages="build-essential cmake g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix libz-mingw-w64-dev wine wine64 help2man groff-base pasmo dpkg-dev python3 opense-basic"
# The Windows tests are Debian's googletest sources built with mingw
# (googletest), and live playback under wine is heard through the same
# PulseAudio null sink as on Linux. The window runs under wine on an Xvfb
# display, which xwd (x11-apps) takes screenshots of.
windows_test_packages="googletest pulseaudio pulseaudio-utils xvfb x11-apps"

case "${1:-run}" in
  run) wanted="$run_packages" ;;
  test) wanted="$run_packages $test_packages $windows_packages $windows_test_packages" ;;
  package) wanted="$run_packages $package_packages" ;;
  windows) wanted="$windows_packages" ;;
  *) echo "usage: $0 [run|test|package|windows]" >&2; exit 2 ;;
esac

missing=""
for package in $wanted; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  case "$status" in
    *"install ok installed"*) ;;
    *) missing="$missing $package" ;;
  esac
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" -eq 0 ]; then as_root=""; else as_root="sudo"; fi
echo "Installing:$missing"
$as_root apt-get update -q
DEBIAN_FRONTEND=noninteractive $as_root apt-get install -y -q --no-install-recommends $missing
