#!/usr/bin/env bash
# Installs what building and testing VELT needs, when it is missing.
# As root it uses apt-get; otherwise it names the packages to install.
# The 32-bit Windows programs are tested under the 32-bit Wine, wine32 of
# the i386 architecture: on an amd64 machine that architecture is added to
# dpkg first (as root; the script says so).
set -euo pipefail

packages=(cmake ninja-build g++ libgtest-dev libgmock-dev libbenchmark-dev faketime libfaketime binkd
          g++-mingw-w64-i686 g++-mingw-w64-x86-64 gcc-multilib wine wine64 crashmail python3 clang
          libclang-rt-14-dev dpkg-dev man-db groff-base file unzip strace lintian tzdata chromium
          python3-html5lib python3-pil systemd)

native=$(dpkg --print-architecture)
foreign_i386=false
if [ "$native" = amd64 ]; then
  packages+=(wine32:i386)
  foreign_i386=true
else
  packages+=(wine32)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

add_i386=false
if $foreign_i386 && ! dpkg --print-foreign-architectures | grep -qx i386; then add_i386=true; fi

if [ "$(id -u)" -eq 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  if $add_i386; then
    echo "Adding the i386 architecture to dpkg (dpkg --add-architecture i386), for wine32:i386, the 32-bit Wine"
    dpkg --add-architecture i386
  fi
  echo "Installing: ${missing[*]}"
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
else
  echo "These packages are needed and missing; install them as root:" >&2
  if $add_i386; then echo "  dpkg --add-architecture i386 && apt-get update" >&2; fi
  echo "  apt-get install ${missing[*]}" >&2
  exit 1
fi
