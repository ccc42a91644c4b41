#!/usr/bin/env bash
# Makes the demo: a base installation of the game, the update server's
# content for it, and what each installation type looks like once updated.
#   scripts/make-demo.sh BUILD_DIR OUT_DIR
# BUILD_DIR holds bin/rsctool and demo-programs/ (a native or win32 build
# tree whose demo_programs target is built; rsctool may be rsctool.exe,
# run through Wine). Writes OUT_DIR/{content,base,expected-R,expected-T}.
set -euo pipefail
build=$(cd "$1" && pwd)
out=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
programs="$build/demo-programs"
rsctool="$build/bin/rsctool"
if [ ! -x "$rsctool" ]; then
  rsctool() { "$here/wine-run.sh" "$build/bin/rsctool.exe" "$@"; }
else
  rsctool() { "$build/bin/rsctool" "$@"; }
fi

rm -rf "$out"
mkdir -p "$out"/{entries,content/music,content/patches,content/programs/R,content/programs/T,base}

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
for name in vrn-old vrn-new voices-old voices-new music; do
  rsctool pack "$out/entries/$name" "$out/entries/$name.rsc" >/dev/null
done

cp "$out/entries/music.rsc" "$out/content/music/music.rsc"
rsctool diff "$out/entries/vrn-old.rsc" "$out/entries/vrn-new.rsc" "$out/content/patches/vrn.rsc.patch" >/dev/null
rsctool diff "$out/entries/voices-old.rsc" "$out/entries/voices-new.rsc" "$out/content/patches/voices.rsc.patch" >/dev/null
cp "$programs/uninstall-new.exe" "$out/content/programs/uninstall.exe"
for v in R T; do
  cp "$programs/config-new-$v.exe" "$out/content/programs/$v/config.exe"
  cp "$programs/vrnwin-new-$v.exe" "$out/content/programs/$v/vrnwin.exe"
done

# The base installation, of type 0: no music.rsc, no "Varnholt Voices".
cp "$programs/vrnwin-old.exe" "$out/base/vrnwin.exe"
cp "$programs/config-old.exe" "$out/base/config.exe"
cp "$programs/uninstall-old.exe" "$out/base/uninstall.exe"
cp "$out/entries/vrn-old.rsc" "$out/base/vrn.rsc"
cp "$out/entries/voices-old.rsc" "$out/base/voices.rsc"

# What types 0 and 1 become (R), and the executables of types 2 (R) and 3 (T).
for v in R T; do
  e="$out/expected-$v"
  mkdir -p "$e"
  cp "$out/entries/vrn-new.rsc" "$e/vrn.rsc"
  cp "$out/entries/voices-new.rsc" "$e/voices.rsc"
  cp "$out/entries/music.rsc" "$e/music.rsc"
  cp "$programs/uninstall-new.exe" "$e/uninstall.exe"
  cp "$programs/config-new-$v.exe" "$e/config.exe"
  cp "$programs/vrnwin-new-$v.exe" "$e/vrnwin.exe"
done
echo "demo made in $out"
