#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, skipping those
# already installed. Run as root on Debian 12.
#   bash tools/deps.sh           what the build and the test suite need
#   bash tools/deps.sh --kicad   also KiCad 6 and its demo boards, the outside
#                                judge the KiCad tests run (skipped without it)
#   bash tools/deps.sh --fuzz    also clang 16 for the fuzz targets (tools/fuzz.sh)
# The options may be combined.
set -euo pipefail

packages=(
  cmake
  ninja-build
  g++
  pkg-config
  libgtest-dev
  libgmock-dev
  libbenchmark-dev
  libfmt-dev
  libzstd-dev
  liblua5.4-dev # rule scripts
  libyaml-cpp-dev # config.yml
  libsqlite3-dev # routing session files
  libsqlitecpp-dev
  libsodium-dev # HMAC-SHA-256 and random bytes of the cluster's signed requests, Ed25519 release signatures
  libcurl4-openssl-dev # HTTPS for the self-update
  ca-certificates # the bundle that ca-bundle.crt beside the programs points to
  openssl # the update tests make a throw-away CA and sign a manifest with it
  sqlite3 # to look into a session file
  lua5.4 # luac5.4 checks the Lua text the rule writers make
  zstd
  python3 # tools/check_layers.py; the update tests' local HTTPS server
  python3-nacl # the release key tests derive the public key independently
  jq # the JSON documents' tests compare with jq's reading of them
  netcat-openbsd # the HTTP server tests send hand-made requests with nc
  curl # the HTTP and cluster server tests talk to the servers with a client not written here
  locales # localedef and the locale sources: a test makes a German locale
  libimgui-dev # the desktop program's widgets (its library holds the GLFW and OpenGL 3 back-ends)
  libglfw3-dev # the desktop program's window and input
  libgl-dev # OpenGL 3.3
  libstb-dev # PNG pictures of the desktop program's framebuffer in its tests
  xvfb # the desktop program's tests run it on a virtual display of their own
  libgl1-mesa-dri # OpenGL in software on that display
  xdotool # the desktop program's tests send it real key presses
  x11-utils # xprop and xwininfo read its window's name, class and size
  libxml2-utils # xmllint checks the SVG pictures the window writes
)

for option in "$@"; do
  case "$option" in
    --kicad) packages+=(kicad kicad-demos) ;;
    # Debian 12's default clang (14) cannot compile the project; 16 can, its
    # runtime package carries libFuzzer and the sanitizers, and llvm-16 the
    # symbolizer that puts file and line into the stacks of a finding.
    --fuzz) packages+=(clang-16 libclang-rt-16-dev llvm-16) ;;
    *)
      echo "usage: bash tools/deps.sh [--kicad] [--fuzz]" >&2
      exit 2
      ;;
  esac
done

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

# The settings tests write numbers under a German locale, which a fresh
# Debian has not compiled; localedef makes it once (the locales package
# carries its sources).
german_locale() {
  locale -a 2>/dev/null | grep -x 'de_DE.utf8' > /dev/null && return 0
  echo "making the locale de_DE.UTF-8"
  localedef -i de_DE -f UTF-8 de_DE.UTF-8 || {
    echo "deps.sh: localedef could not make de_DE.UTF-8 (its messages are above)" >&2
    exit 1
  }
}

if [ ${#missing[@]} -eq 0 ]; then
  german_locale
  exit 0
fi

echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
lock_wait=${QUORVEL_APT_LOCK_WAIT:-600}
errors=$(mktemp)
trap 'rm -f "$errors"' EXIT

# Runs apt-get, or ends the script with one line that names the step that
# failed (apt-get's own messages above it). Another apt (an unattended
# upgrade, a second install) may hold one of apt's locks for a while: wait
# for it, ten minutes unless QUORVEL_APT_LOCK_WAIT gives other seconds, and
# say so once. apt-get waits for dpkg's lock itself (DPkg::Lock::Timeout,
# silently under -qq, hence the first try without waiting) but refuses the
# package lists' and the downloads' locks at once, so it is asked again.
apt_get() {
  local step=$1
  shift
  local deadline=$((SECONDS + lock_wait)) dpkg_wait=0 told=""
  until apt-get -o "DPkg::Lock::Timeout=$dpkg_wait" "$@" 2>"$errors"; do
    local code=$?
    local held
    held=$(grep -m1 "Could not get lock" "$errors" | sed 's/^E: //') || true
    if [ -n "$held" ] && [ "$SECONDS" -lt "$deadline" ]; then
      [ -n "$told" ] || echo "deps.sh: waiting up to ${lock_wait}s for another apt: $held"
      told=yes
      sleep 2
      dpkg_wait=$((deadline > SECONDS ? deadline - SECONDS : 0))
      continue
    fi
    cat "$errors" >&2
    if [ -n "$held" ]; then
      echo "deps.sh: $step failed: another apt held its lock for over ${lock_wait}s ($held)" >&2
    else
      echo "deps.sh: $step failed with exit code $code (apt-get's messages are above)" >&2
    fi
    exit 1
  done
  cat "$errors" >&2
}

apt_get "apt-get update" update -qq
apt_get "apt-get install of ${missing[*]}" install -y -qq --no-install-recommends "${missing[@]}"
german_locale
