#!/usr/bin/env bash
# Installs everything the build, the tests and the demo need on a Debian machine.
# Idempotent: packages already present are left alone.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang libclang-rt-14-dev pkg-config
  googletest libcurl4-openssl-dev libssl-dev zlib1g-dev
  g++-mingw-w64-i686 mingw-w64-tools
  wine wine32:i386 wine64 fonts-wine xvfb x11-apps imagemagick xdotool
  libgnutls30:i386 libxrender1:i386 libxcursor1:i386 libxi6:i386 libxrandr2:i386
  libxinerama1:i386 libxcomposite1:i386 libxfixes3:i386 libxxf86vm1:i386
  nginx python3 curl osslsigncode xdelta3 zip unzip tmux
  python3-pefile openssl strace procps gdb
  time
  squid haproxy
)
# Installed for the tests, which start their own on free loopback ports; the
# system's own instances must not run beside them.
services=(squid haproxy)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: missing packages (${missing[*]}); run as root to install them" >&2
  exit 1
fi
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}"

# A package's install may start its service (where nothing forbids it): stop
# the ones this run installed, and only those.
for svc in "${services[@]}"; do
  case " ${missing[*]} " in *" $svc "*) ;; *) continue ;; esac
  if [ -d /run/systemd/system ]; then
    systemctl stop "$svc" >/dev/null 2>&1 || true
  elif [ -x "/etc/init.d/$svc" ]; then
    "/etc/init.d/$svc" stop >/dev/null 2>&1 || true
  fi
done
