#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need. Idempotent:
# packages already present are left alone, and apt is not touched when nothing is missing.
set -euo pipefail

PACKAGES=(
  # toolchain, and the compiler cache scripts/test.sh uses when present
  build-essential cmake ninja-build g++ clang libclang-rt-14-dev python3 ccache
  # source checks: scripts/tidy.sh and scripts/format.sh
  clang-tidy clang-format
  # test and benchmark frameworks
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # libraries the program links
  libtinyxml2-dev libgd-dev libpng-dev libhpdf-dev libwxgtk3.2-dev libbcg729-dev
  # peers and side-by-side benchmark libraries
  libosip2-dev libsofia-sip-ua-dev libspeexdsp-dev libspandsp-dev
  # test tools: SIP peers, dissector, XML checker, virtual display, DTMF decoder and audio
  # converter, image and PDF checkers
  sip-tester kamailio tshark libxml2-utils xvfb multimon-ng sox imagemagick poppler-utils qpdf
  # a tray host and a window manager on the window tests' virtual display, and the tools that
  # click the tray icon and read the windows' state there
  trayer openbox xdotool x11-utils
  # the tray trips' tests: the program's process starts seen by strace, and a session bus of the
  # test's own (dbus-send asks it) with a notification server on it
  strace dbus-daemon dbus-bin dunst
  # the tray tests read the screen in process through Xlib
  libx11-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all ${#PACKAGES[@]} packages present"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
for p in "${missing[@]}"; do echo "setup: installing $p"; done
export DEBIAN_FRONTEND=noninteractive
# apt's own output goes to a log that is shown only when it fails. --no-upgrade: a package that
# is already installed stays at its version.
log=$(mktemp "${TMPDIR:-/tmp}/setup.XXXXXX")
trap 'rm -f "$log"' EXIT
{
  # tshark asks whether non-root users may capture; answer no without a prompt.
  echo "wireshark-common wireshark-common/install-setuid boolean false" | $SUDO debconf-set-selections
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends --no-upgrade "${missing[@]}"
} >"$log" 2>&1 || { cat "$log" >&2; echo "setup: installing failed" >&2; exit 1; }
