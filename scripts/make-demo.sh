#!/usr/bin/env bash
# Makes the demo: a base installation of the game (its files, and its
# executables again in base/R and base/T for netup-publish), a new version of
# its files, the update server's content for it (with netup-publish --full:
# content tree with the whole resource files, allow-list and content
# manifest) and what each installation type looks like once updated.
#   scripts/make-demo.sh BUILD_DIR OUT_DIR
# BUILD_DIR holds bin/rsctool, bin/netup-publish and demo-programs/ (a native
# or win32 build tree whose demo_programs target is built; the tools may be
# .exe files, run through Wine). Writes OUT_DIR/{content,allow-list.conf,
# content-manifest.txt,dxredist.zip,runtime-signer,base,new,expected-R,expected-T}.
set -euo pipefail
build=$(cd "$1" && pwd)
out=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
programs="$build/demo-programs"
tool() {  # tool NAME ARGS...
  local name=$1; shift
  if [ -x "$build/bin/$name" ]; then
    "$build/bin/$name" "$@"
  else
    "$here/wine-run.sh" "$build/bin/$name.exe" "$@"
  fi
}

rm -rf "$out"
mkdir -p "$out"/{entries,base,new/R,new/T}

# entries NAME TEXT... : a folder of entry files 0, 1, ... for rsctool pack
entries() {
  local dir="$out/entries/$1"; shift
  mkdir -p "$dir"
  local i=0
  for text in "$@"; do
    printf '%s' "$text" > "$dir/$i"
    i=$((i + 1))
  done
}
# A few entries of every resource file change; the rest stay.
entries vrn-old "terrain physics 1.0" "water physics 1.0" "cloth physics 1.0" "" "wind tables"
entries vrn-new "terrain physics 1.0" "water physics 1.1, with tides" "cloth physics 1.0" "new empty-slot data" "wind tables"
entries voices-old "narrator: welcome to Varnholt" "guard: halt!" "innkeeper: a room?"
entries voices-new "narrator: welcome back to Varnholt" "guard: halt!" "innkeeper: a room for the night?"
entries music "overture" "battle theme" "tavern song"
# And a recording of some size, so that a download has a middle to be cut in.
python3 -c 'import sys; sys.stdout.buffer.write(bytes((i * 7 + i // 251) & 255 for i in range(3 << 20)))' \
  > "$out/entries/music/3"
# The terrain, the same in both versions, makes vrn.rsc two blocks of the
# manifest and a short third, so that a repair has blocks to heal it from.
python3 -c 'import sys; sys.stdout.buffer.write(bytes((i * 13 + i // 509) & 255 for i in range(2 << 20)))' \
  > "$out/entries/vrn-old/0"
cp "$out/entries/vrn-old/0" "$out/entries/vrn-new/0"
for name in vrn-old vrn-new voices-old voices-new music; do
  tool rsctool pack "$out/entries/$name" "$out/entries/$name.rsc" >/dev/null
done

# The base installation, of type 0: no music.rsc, no "Varnholt Voices".
cp "$programs/vrnwin-old.exe" "$out/base/vrnwin.exe"
cp "$programs/config-old.exe" "$out/base/config.exe"
cp "$programs/uninstall-old.exe" "$out/base/uninstall.exe"
cp "$out/entries/vrn-old.rsc" "$out/base/vrn.rsc"
cp "$out/entries/voices-old.rsc" "$out/base/voices.rsc"
# And its executables in the layout netup-publish reads, so that the
# updater knows the old version of every file: the old programs had one
# build for both variants.
for v in R T; do
  mkdir -p "$out/base/$v"
  cp "$out/base/config.exe" "$out/base/vrnwin.exe" "$out/base/$v/"
done

# The new version, in the layout netup-publish reads.
cp "$out/entries/vrn-new.rsc" "$out/new/vrn.rsc"
cp "$out/entries/voices-new.rsc" "$out/new/voices.rsc"
cp "$out/entries/music.rsc" "$out/new/music.rsc"
cp "$programs/uninstall-new.exe" "$out/new/uninstall.exe"
for v in R T; do
  cp "$programs/config-new-$v.exe" "$out/new/$v/config.exe"
  cp "$programs/vrnwin-new-$v.exe" "$out/new/$v/vrnwin.exe"
done
# A stand-in for the DirectX runtime's archive: redist/DXSETUP.exe, a demo
# program signed by the runtime signer that this build's updater and
# netup-publish expect (NETUP_RUNTIME_SIGNER), with a throw-away certificate
# of its own, which is also the root it is checked against.
signer=$(sed -n 's/^NETUP_RUNTIME_SIGNER:STRING=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
signer=${signer:-Varnholt Demo Runtime Publisher}
mkdir -p "$out/runtime-signer"
openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=$signer/O=$signer" \
  -addext extendedKeyUsage=codeSigning -keyout "$out/runtime-signer/key.pem" -out "$out/runtime-signer/cert.pem" \
  2>/dev/null
osslsigncode sign -certs "$out/runtime-signer/cert.pem" -key "$out/runtime-signer/key.pem" -h sha256 \
  -in "$programs/vrnwin-old.exe" -out "$out/runtime-signer/DXSETUP.exe" >/dev/null
python3 - "$out/runtime-signer/DXSETUP.exe" "$out/dxredist.zip" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[2], "w", zipfile.ZIP_DEFLATED) as z:
    with open(sys.argv[1], "rb") as f:
        z.writestr(zipfile.ZipInfo("redist/DXSETUP.exe", (1980, 1, 1, 0, 0, 0)), f.read())
PY
# netup-publish never writes a release over its own inputs, which live in
# $out: it publishes beside it, and the three outputs are moved in.
rm -rf "$out.release"
# --full: the demo installation can be repaired, not only updated.
tool netup-publish "$out/base" "$out/new" "$out.release" "--runtime=$out/dxredist.zip" \
  "--ca-file=$out/runtime-signer/cert.pem" --full >/dev/null
mv "$out.release/content" "$out.release/allow-list.conf" "$out.release/content-manifest.txt" "$out/"
rm -rf "$out.release"

# What types 0 and 1 become (R), and the executables of types 2 (R) and 3 (T).
for v in R T; do
  e="$out/expected-$v"
  mkdir -p "$e"
  cp "$out/new/vrn.rsc" "$out/new/voices.rsc" "$out/new/music.rsc" "$out/new/uninstall.exe" "$e/"
  cp "$out/new/$v/config.exe" "$out/new/$v/vrnwin.exe" "$e/"
done
echo "demo made in $out"
