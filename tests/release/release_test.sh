#!/usr/bin/env bash
# The publisher's release command, run whole as a new publisher would: their
# own small game files (resource files packed with rsctool, programs built
# here with windres, a runtime archive whose setup program their runtime
# signer signed), their own code-signing certificate under a test root (in a
# PKCS#12 with a password in a file), their own update server and support
# address. Then checks of what it makes, one case a ctest entry:
#   release_test.sh CASE BUILD_DIR HERE
#   inputs    the trees and the certificates (HERE/shared), made anew
#   build     the signed, unsigned and time-stamped releases (HERE/releases),
#             built in HERE/release-build, which stays between runs
#   checks    the signature, SHA256SUMS, the symbols (gdb), an earlier
#             release that holds more, paths that begin with "-", a SIGTERM
#             during the swap, a native build with the release's manifest
#   password  where the password goes, with releases made with it from a
#             file and from the environment
#   refusals  what the command refuses before it builds anything (it runs
#             beside the build)
#   wine      WinVerifyTrust, the server and support address in the exe, and
#             a whole update by the signed updater under Wine against the
#             reference server on the publisher's address and port
# BUILD_DIR: this Linux build (bin/rsctool, bin/netup-publish). HERE: the
# test's build folder, with verify_trust.exe and update_driver.exe.
# Honours WINEPREFIX and DISPLAY when set (scripts/test.sh sets both and
# keeps a wineserver up); else uses a prefix and an X server of its own.
set -uo pipefail
case_name=$1
here_src=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here_src/../.." && pwd)
build=$(cd "$2" && pwd)
here=$(cd "$3" && pwd)
release=$root/tools/netup-release.sh
build_dir=$here/release-build
shared=$here/shared
releases=$here/releases
work=$here/work-$case_name
rm -rf "$work"
mkdir -p "$work"
cd "$work"

failures=0
ok() { echo "ok   $*"; }
bad() { echo "FAIL $*"; failures=$((failures + 1)); }
expect() {  # expect WHAT COMMAND...: passes when the command succeeds
  local what=$1; shift
  if "$@"; then ok "$what"; else bad "$what"; fi
}
die() { echo "FAIL $*"; exit 1; }
now() { date +%s%N; }
elapsed() { local ms=$(( ($(now) - $1) / 1000000 )); printf '%d.%d s' $((ms / 1000)) $((ms % 1000 / 100)); }
t0=$(now)
for tool in osslsigncode openssl wine nginx strace gdb i686-w64-mingw32-windres; do
  command -v "$tool" >/dev/null || [ -x "/usr/sbin/$tool" ] || die "$tool is missing (scripts/install-deps.sh)"
done

cleanup() {
  "$root/server/stop.sh" "$work/server" >/dev/null 2>&1 || true
  [ -n "${sampler:-}" ] && kill "$sampler" 2>/dev/null
  for pid in ${tsa_pids[@]+"${tsa_pids[@]}"}; do kill "$pid" 2>/dev/null; done
  [ -n "${own_prefix:-}" ] && wineserver -k >/dev/null 2>&1
  # Only an X server of our own: the one in XVFB_PID may be the test run's.
  [ -n "${own_xvfb:-}" ] && kill "$XVFB_PID" 2>/dev/null
  true
}
trap cleanup EXIT

pki=$shared/pki
trees=$shared/trees
pwfile=$pki/password
p12=$pki/publisher.p12
# The publisher's update server: an address of the loopback network that no
# other test listens on, and a port that was free there when the inputs were
# made.
server_host=127.41.0.7
support_email=help@publisher.example
download_address=https://www.publisher.example/get-the-updater/
runtime_signer="Example Runtime Vendor"

# ---- inputs -----------------------------------------------------------------
make_inputs() {
  rm -rf "$shared" "$releases"
  mkdir -p "$shared" "$trees"
  # A password no other text here holds, so that finding it anywhere means
  # it leaked. It lives in a file; greps read it from there (-f), so that no
  # grep of this test carries it on its own command line.
  mkdir -m 700 "$pki"
  (umask 077; printf 'vh-%s\n' "$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')" > "$pwfile")
  printf 'not-the-password\n' > "$pki/wrong-password"
  make_pki || return 1
  make_trees || return 1
  python3 -c 'import socket, sys; s=socket.socket(); s.bind((sys.argv[1], 0)); print(s.getsockname()[1])' \
    "$server_host" > "$shared/server.port"
}
make_pki() {
  local ext="$pki/ext.cnf"
  printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' > "$ext"
  for r in root other-root; do
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Varnholt Test ${r^}" \
      -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
      -keyout "$pki/$r.key" -out "$pki/$r.pem" 2>/dev/null || return 1
  done
  openssl req -newkey rsa:2048 -nodes -subj "/CN=Varnholt Test Publisher/O=Varnholt Test Publisher" \
    -keyout "$pki/publisher.key" -out "$pki/publisher.csr" 2>/dev/null &&
  openssl req -newkey rsa:2048 -nodes -subj "/CN=$runtime_signer/O=$runtime_signer" \
    -keyout "$pki/runtime.key" -out "$pki/runtime.csr" 2>/dev/null &&
  openssl x509 -req -in "$pki/runtime.csr" -CA "$pki/root.pem" -CAkey "$pki/root.key" -CAcreateserial \
    -days 2 -extfile "$ext" -out "$pki/runtime.pem" 2>/dev/null &&
  openssl x509 -req -in "$pki/publisher.csr" -CA "$pki/root.pem" -CAkey "$pki/root.key" -CAcreateserial \
    -days 2 -extfile "$ext" -out "$pki/publisher.pem" 2>/dev/null &&
  openssl pkcs12 -export -inkey "$pki/publisher.key" -in "$pki/publisher.pem" -certfile "$pki/root.pem" \
    -out "$pki/publisher.p12" -passout "file:$pwfile" || return 1
  # Time-stamp authorities: one under the test root, one under no root.
  printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=critical,timeStamping\n' > "$pki/tsa-ext.cnf"
  openssl req -newkey rsa:2048 -nodes -subj "/CN=Varnholt Test TSA" -keyout "$pki/tsa.key" -out "$pki/tsa.csr" 2>/dev/null &&
  openssl x509 -req -in "$pki/tsa.csr" -CA "$pki/root.pem" -CAkey "$pki/root.key" -CAcreateserial \
    -days 2 -extfile "$pki/tsa-ext.cnf" -out "$pki/tsa.pem" 2>/dev/null &&
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Some TSA" -addext extendedKeyUsage=critical,timeStamping \
    -keyout "$pki/stray-tsa.key" -out "$pki/stray-tsa.pem" 2>/dev/null || return 1
  for t in tsa stray-tsa; do
    echo 01 > "$pki/$t-serial"
    printf '%s\n' "[ tsa ]" "default_tsa = t" "[ t ]" "serial = $pki/$t-serial" "signer_cert = $pki/$t.pem" \
      "signer_key = $pki/$t.key" "signer_digest = sha256" "default_policy = 1.2.3.4.1" \
      "digests = sha256, sha384, sha512" "accuracy = secs:1" "ess_cert_id_alg = sha256" > "$pki/$t.cnf"
  done
}

# The publisher's game: programs of their own with version resources, built
# with windres and the cross compiler; resource files packed with rsctool;
# the runtime archive with a setup program their runtime signer signed. BASE
# has no T/ programs, so netup-publish warns that it does not know them.
make_trees() {
  local src=$shared/src
  mkdir -p "$src" "$trees"/{base/R,new/R,new/T,install,expected-R,entries}
  printf '#include <stdio.h>\nint main(void) { puts(TEXT); return 0; }\n' > "$src/program.c"
  cat > "$src/program.rc" <<'RC'
1 VERSIONINFO
FILEVERSION VERSION
PRODUCTVERSION VERSION
BEGIN
  BLOCK "VarFileInfo"
  BEGIN
    VALUE "Translation", 0x409, 1200
  END
END
RC
  program() {  # program OUT VERSION TEXT
    i686-w64-mingw32-windres "-DVERSION=$2" "$src/program.rc" -O coff -o "$1.res.o" &&
      i686-w64-mingw32-gcc -Os -s "-DTEXT=\"$3\"" "$src/program.c" "$1.res.o" -o "$1" && rm "$1.res.o"
  }
  local t=$trees
  program "$t/base/R/vrnwin.exe" 1,1,0,6 "game 1.1.0.6" && program "$t/base/R/config.exe" 1,1,0,6 "config 1.1.0.6" &&
    program "$t/base/uninstall.exe" 1,1,0,6 "uninstall 1.1.0.6" && program "$t/new/uninstall.exe" 1,1,0,7 "uninstall 1.1.0.7" &&
    program "$t/new/R/vrnwin.exe" 1,1,0,7 "game 1.1.0.7 R" && program "$t/new/T/vrnwin.exe" 1,1,0,7 "game 1.1.0.7 T" &&
    program "$t/new/R/config.exe" 1,1,0,7 "config 1.1.0.7 R" && program "$t/new/T/config.exe" 1,1,0,7 "config 1.1.0.7 T" &&
    program "$src/DXSETUP.exe" 9,0,0,1 "runtime setup" || return 1
  local e=$t/entries
  mkdir -p "$e"/{vrn-old,vrn-new,voices-old,voices-new,music}
  printf 'ground' > "$e/vrn-old/0"; printf 'rivers' > "$e/vrn-old/1"; printf '' > "$e/vrn-old/2"
  printf 'ground' > "$e/vrn-new/0"; printf 'rivers and tides' > "$e/vrn-new/1"; printf 'snow' > "$e/vrn-new/2"
  printf 'hello' > "$e/voices-old/0"; printf 'farewell' > "$e/voices-old/1"
  printf 'hello there' > "$e/voices-new/0"; printf 'farewell' > "$e/voices-new/1"
  printf 'a march' > "$e/music/0"
  head -c 300000 /dev/urandom > "$e/music/1"
  local name
  for name in vrn-old vrn-new voices-old voices-new music; do
    "$build/bin/rsctool" pack "$e/$name" "$e/$name.rsc" >/dev/null || return 1
  done
  cp "$e/vrn-old.rsc" "$t/base/vrn.rsc" && cp "$e/voices-old.rsc" "$t/base/voices.rsc" &&
    cp "$e/vrn-new.rsc" "$t/new/vrn.rsc" && cp "$e/voices-new.rsc" "$t/new/voices.rsc" &&
    cp "$e/music.rsc" "$t/new/music.rsc" || return 1
  # A player's installation of type 0, and what it becomes.
  cp "$t/base/R/vrnwin.exe" "$t/base/R/config.exe" "$t/base/uninstall.exe" "$t/base/vrn.rsc" "$t/base/voices.rsc" \
    "$t/install/" &&
    cp "$t/new/vrn.rsc" "$t/new/voices.rsc" "$t/new/music.rsc" "$t/new/uninstall.exe" "$t/new/R/config.exe" \
      "$t/new/R/vrnwin.exe" "$t/expected-R/" || return 1
  osslsigncode sign -certs "$pki/runtime.pem" -key "$pki/runtime.key" -h sha256 -in "$src/DXSETUP.exe" \
    -out "$src/DXSETUP-signed.exe" >/dev/null || return 1
  python3 - "$src/DXSETUP-signed.exe" "$t/dxredist.zip" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[2], "w", zipfile.ZIP_DEFLATED) as z:
    with open(sys.argv[1], "rb") as f:
        z.writestr(zipfile.ZipInfo("redist/DXSETUP.exe", (1980, 1, 1, 0, 0, 0)), f.read())
    z.writestr(zipfile.ZipInfo("redist/dxdata.cab", (1980, 1, 1, 0, 0, 0)), b"cabinet")
PY
}

# ---- what every case shares ---------------------------------------------------
port=$(cat "$shared/server.port" 2>/dev/null)
settings=("--server=$server_host:$port" "--support-email=$support_email" "--download-address=$download_address"
  "--runtime-signer=$runtime_signer")
inputs=("$trees/base" "$trees/new" "--runtime=$trees/dxredist.zip" --full "${settings[@]}")
signing=("--pkcs12=$p12" "--password-file=$pwfile" "--ca-file=$pki/root.pem")
leaks() {  # leaks FILE...: true when any of them holds the password
  grep -rqF -f "$pwfile" "$@" 2>/dev/null
}
# Every command line on the machine, sampled while the release commands run.
ps_sampler() {
  while :; do
    ps -eww -o args= 2>/dev/null | grep -F -f "$pwfile" >> "$work/ps-hits"
    sleep 0.05
  done
}
start_sampler() { : > "$work/ps-hits"; ps_sampler & sampler=$!; }
stop_sampler() {
  kill "$sampler" 2>/dev/null; wait "$sampler" 2>/dev/null; sampler=""
  expect "the password never in the process list (ps sampled every 50 ms)" eval '[ ! -s "$work/ps-hits" ]'
  expect "the password in no output of the release command" eval '! leaks "$work"/*.out'
}
run_release() {  # run_release NAME ARGS...: output in NAME.out, exit code in NAME.rc
  local name=$1; shift
  bash "$release" "$@" > "$work/$name.out" 2>&1
  echo $? > "$work/$name.rc"
}
rc() { cat "$work/$1.rc"; }
said() { grep -qF -- "$2" "$work/$1.out"; }
start_tsas() {  # start_tsas NAME...: a time-stamp authority of each, its URL in NAME_url
  local t
  tsa_pids=()
  for t in "$@"; do
    python3 "$here_src/tsa_server.py" "$pki/$t.cnf" "$work/$t.port" 2>"$work/$t.err" & tsa_pids+=($!)
    for _ in $(seq 100); do [ -s "$work/$t.port" ] && break; sleep 0.05; done
    printf -v "${t//-/_}_url" 'http://127.0.0.1:%s/' "$(cat "$work/$t.port")"
  done
}
verifies() { osslsigncode verify -CAfile "$pki/root.pem" -TSA-CAfile "$pki/root.pem" -in "$1" > "$work/verify.log" 2>&1; }
no_signature() { ! osslsigncode verify -in "$1" > "$work/verify.log" 2>&1 && grep -q "No signature found" "$work/verify.log"; }
listed() { sed 's/^[0-9a-f]\{64\}  //' "$1/SHA256SUMS"; }
# What is shipped: every file but SHA256SUMS and the symbols.
files_of() { (cd "$1" && find . -type f ! -path ./SHA256SUMS ! -path ./netupdate.exe.debug -printf '%P\n' | LC_ALL=C sort); }
signed=$releases/signed/netupdate.exe
unsigned=$releases/unsigned/netupdate.exe
timestamped=$releases/timestamped/netupdate.exe

# ---- the releases -------------------------------------------------------------
build_releases() {
  rm -rf "$releases"
  mkdir -p "$releases"
  start_sampler
  start_tsas tsa
  local t
  t=$(now)
  run_release signed "${inputs[@]}" "$releases/signed" "${signing[@]}" "--build-dir=$build_dir"
  echo "     signed release (netup-publish and netupdate.exe built, signed): $(elapsed "$t")"
  [ "$(rc signed)" = 0 ] || { cat "$work/signed.out"; die "the signed release failed"; }
  t=$(now)
  run_release unsigned "${inputs[@]}" "$releases/unsigned" --unsigned "--build-dir=$build_dir"
  echo "     unsigned release: $(elapsed "$t")"
  t=$(now)
  run_release timestamped "${inputs[@]}" "$releases/timestamped" "${signing[@]}" "--build-dir=$build_dir" "--timestamp=$tsa_url"
  echo "     time-stamped release: $(elapsed "$t")"
  expect "the signed release says what the exe asks" eval 'said signed "netupdate.exe asks the update server $server_host, port $port (http://$server_host:$port/vrn/netup.php)" &&
    said signed "netupdate.exe names the support address $support_email" &&
    said signed "netupdate.exe names $download_address as where the current updater is, should it be out of date" &&
    said signed "netupdate.exe runs a DirectX setup program signed by \"$runtime_signer\" only"'
  expect "netup-publish's warnings reach the release command's output" \
    said signed "netup-release: netup-publish: not in BASE, so the updater will not know these old versions"
  expect "the signing was tried before the build" eval '[ "$(grep -n -m1 "signing tried" "$work/signed.out" | cut -d: -f1)" -lt \
    "$(grep -n -m1 "building" "$work/signed.out" | cut -d: -f1)" ]'
  expect "--unsigned: made, and says the exe is NOT signed" eval '[ "$(rc unsigned)" = 0 ] && said unsigned "NOT signed"'
  expect "--timestamp: made, with the time-stamp authority asked for the trial and for the exe" \
    eval '[ "$(rc timestamped)" = 0 ] && said timestamped "time-stamped by" && [ "$(wc -l < "$work/tsa.port.requests")" = 2 ]'
  stop_sampler
}

# ---- the signature ----------------------------------------------------------
check_releases() {
  start_sampler
  expect "signed: osslsigncode verify passes, chain to the test root" verifies "$signed"
  expect "signed: the signer is the publisher's certificate" \
    grep -q "Subject: /CN=Varnholt Test Publisher/O=Varnholt Test Publisher" "$work/verify.log"
  expect "--timestamp: the signature and its time-stamp verify" eval 'verifies "$timestamped" &&
    grep -q "Timestamp Server Signature verification: ok" "$work/verify.log"'

  # ---- the release folder ---------------------------------------------------
  "$build/bin/netup-publish" "$trees/base" "$trees/new" "$work/published" "--runtime=$trees/dxredist.zip" --full \
    >/dev/null 2>&1 || true
  local r
  for r in signed unsigned; do
    expect "$r: SHA256SUMS holds every file but itself and the symbols, by relative path, sorted" \
      diff <(listed "$releases/$r") <(files_of "$releases/$r")
    expect "$r: every file matches SHA256SUMS" bash -c 'cd "$1" && sha256sum --strict --quiet -c SHA256SUMS' _ "$releases/$r"
    expect "$r: the content is the publisher's new files, the patches applied give them" eval '
      cmp -s "$releases/$r/content/music/music.rsc" "$trees/new/music.rsc" &&
      cmp -s "$releases/$r/content/programs/T/vrnwin.exe" "$trees/new/T/vrnwin.exe" &&
      cmp -s "$releases/$r/content/directx/dxredist.zip" "$trees/dxredist.zip" &&
      "$build/bin/rsctool" apply "$trees/base/vrn.rsc" "$releases/$r/content/patches/vrn.rsc.patch" "$work/vrn-$r.rsc" >/dev/null &&
      cmp -s "$work/vrn-$r.rsc" "$trees/new/vrn.rsc"'
    expect "$r: nothing else but netupdate.exe, and its symbols beside it" \
      diff <(cd "$releases/$r" && find . -type f ! -path './content/*' ! -name allow-list.conf ! -name content-manifest.txt \
               ! -name SHA256SUMS -printf '%P\n' | LC_ALL=C sort) <(printf '%s\n' netupdate.exe netupdate.exe.debug)
  done
  expect "no staging folder left beside the releases" eval '[ -z "$(find "$releases" -maxdepth 1 -name ".*staging*")" ]'

# ---- the symbols ------------------------------------------------------------
# The shipped program has none; gdb finds them beside it, through the debug
# link (whose CRC it checks), down to our own source lines.
built_exe=$build_dir/win32/bin/netupdate.exe
no_symbols() { ! i686-w64-mingw32-objdump -h "$1" | grep -q '\.debug_' && [ -z "$(i686-w64-mingw32-nm "$1" 2>/dev/null)" ]; }
gdb_finds_lines() {
  gdb -nx -batch -ex "info line 'wWinMain@16'" "$1" 2>&1 | grep -q '^Line [0-9]* of "[^"]*/app/win32/main.cpp"'
}
for r in signed unsigned; do
  expect "$r: netupdate.exe carries no symbols" no_symbols "$releases/$r/netupdate.exe"
  expect "$r: gdb reads netupdate.exe's symbols from netupdate.exe.debug, with our source lines" \
    gdb_finds_lines "$releases/$r/netupdate.exe"
done
echo "     netupdate.exe: $(stat -c %s "$signed") bytes shipped, signed (the build's: $(stat -c %s "$built_exe")); symbols: $(stat -c %s "$releases/signed/netupdate.exe.debug") bytes"

expect "--unsigned: the exe carries no signature" no_signature "$unsigned"

# ---- an earlier release that holds more -----------------------------------
# OUT is an earlier release with something of the publisher's in it, which
# the replacement would delete: refused, and OUT left as it was.
# name | what the message names
tree_of() {  # every entry, its kind and its bytes
  (cd "$1" && find . -printf '%y %p\n' | LC_ALL=C sort && find . -type f -print0 | LC_ALL=C sort -z | xargs -0 sha256sum)
}
holding=(
  "notes|holds notes.txt, which its SHA256SUMS does not list"
  "notes-deeper|holds content/notes.txt, which its SHA256SUMS does not list"
  "link|holds content/music/music.rsc, which is no regular file"
  "base|holds BASE"
  "new|holds NEW"
  "runtime|holds the runtime archive"
)
for c in "${holding[@]}"; do
  IFS='|' read -r name message <<< "$c"
  out=$work/holding-$name
  cp -a "$releases/signed" "$out"
  base_dir=$trees/base new_dir=$trees/new runtime=$trees/dxredist.zip
  case $name in
    notes) echo keep > "$out/notes.txt" ;;
    notes-deeper) echo keep > "$out/content/notes.txt" ;;
    # A listed name that is no longer the release's own file.
    link) ln -sf "$trees/new/music.rsc" "$out/content/music/music.rsc" ;;
    base) cp -r "$trees/base" "$out/base" && base_dir=$out/base ;;
    new) cp -r "$trees/new" "$out/new" && new_dir=$out/new ;;
    # Listed, as the previous release's own runtime archive is.
    runtime) runtime=$out/content/directx/dxredist.zip ;;
  esac
  tree_of "$out" > "$work/holding-$name.before"
  run_release "holding-$name" "$base_dir" "$new_dir" "$out" "--runtime=$runtime" --unsigned "${settings[@]}" \
    "--build-dir=$build_dir"
  expect "refused an earlier release that holds $name: exit 1, saying \"$message\"" \
    eval '[ "$(rc "holding-$name")" = 1 ] && said "holding-$name" "$message"'
  expect "refused an earlier release that holds $name: OUT is as it was" \
    diff "$work/holding-$name.before" <(tree_of "$out")
done

# ---- paths that begin with "-" ----------------------------------------------
# Every path option, and BASE NEW OUT after "--", named so that a program
# that took them for options would fail.
dash=$work/dash
mkdir "$dash"
cp "$pwfile" "$dash/-password" && cp "$p12" "$dash/-publisher.p12" && cp "$pki/root.pem" "$dash/-root.pem" &&
  cp "$trees/dxredist.zip" "$dash/-dxredist.zip" && cp "$build_dir/host/bin/netup-publish" "$dash/-netup-publish" &&
  cp -r "$trees/base" "$dash/-base" && cp -r "$trees/new" "$dash/-new" || die "making the folder of dash names"
(cd "$dash" && unset NETUP_SIGN_PASSWORD &&
  run_release dash --runtime=-dxredist.zip --pkcs12=-publisher.p12 --password-file=-password --ca-file=-root.pem \
    --publish-tool=-netup-publish "${settings[@]}" "--build-dir=$build_dir" -- -base -new -out)
expect "paths that begin with \"-\": the release is made, signed, and verifies" \
  eval '[ "$(rc dash)" = 0 ] && (cd "$dash/-out" && sha256sum --strict --quiet -c SHA256SUMS) &&
        verifies "$dash/-out/netupdate.exe"'

# ---- a signal during the swap -----------------------------------------------
# SIGTERM to the command the moment the program that swaps OUT has done its
# part: python3's renameat2 where the system swaps two folders in one step,
# or else (python3 there fails) the first mv, which moves OUT aside. OUT must
# then be a whole release: the new one once swapped, the previous one when
# stopped between two renames; and no staging folder stays.
# name | how the swap is made | what OUT must be
signalled=(
  "swapped|exchange|new"
  "between-renames|renames|previous"
)
real_python3=$(command -v python3)
for c in "${signalled[@]}"; do
  IFS='|' read -r name how want <<< "$c"
  out=$work/signalled-$name
  cp -a "$releases/signed" "$out"
  shims=$work/shims-$name
  mkdir "$shims"
  # Each stand-in signals its parent, the command, when it has done the step
  # that OUT is part of.
  cat > "$shims/mv" <<EOF
#!/bin/bash
/bin/mv "\$@"; rc=\$?
for a in "\${@:1:\$#-1}"; do [ "\$a" = "$out" ] && kill -TERM \$PPID; done
exit \$rc
EOF
  if [ "$how" = exchange ]; then
    printf '#!/bin/bash\n"%s" "$@"; rc=$?\nkill -TERM $PPID\nexit $rc\n' "$real_python3" > "$shims/python3"
  else
    printf '#!/bin/bash\nexit 1\n' > "$shims/python3"
  fi
  chmod +x "$shims/mv" "$shims/python3"
  (PATH=$shims:$PATH run_release "signalled-$name" "${inputs[@]}" "$out" --unsigned "--build-dir=$build_dir")
  expect "SIGTERM during the swap ($how): the command ends by the signal (exit 143)" [ "$(rc "signalled-$name")" = 143 ]
  if [ "$want" = new ]; then
    expect "SIGTERM during the swap ($how): OUT is the new release, whole" \
      eval '(cd "$out" && sha256sum --strict --quiet -c SHA256SUMS) && no_signature "$out/netupdate.exe"'
  else
    expect "SIGTERM during the swap ($how): OUT is the previous release, whole" diff -r "$releases/signed" "$out"
  fi
done
expect "no staging folder left after the signals" eval '[ -z "$(find "$work" -maxdepth 1 -name ".*staging*")" ]'

  stop_sampler
  native_build_with_the_manifest
}

the_password() {
  start_sampler
# ---- the password -----------------------------------------------------------
cp -a "$releases/signed" "$work/previous"
# Both sources, each into the previous release (which it replaces), with
# every program started recorded with its arguments and environment. The
# first exec is this test's own start of the command, environment and all.
traced() { strace -f -qq -e trace=execve -v -s 65536 -o /dev/null true 2>/dev/null; }
for source in env file; do
  opts=("${signing[@]}")
  [ $source = file ] || opts=("--pkcs12=$p12" "--ca-file=$pki/root.pem")
  trace=$work/trace-$source.log
  tracer=()
  traced && tracer=(strace -f -qq -e trace=execve -v -s 65536 -o "$trace")
  t=$(now)
  (
    # Exported by the shell itself: no program's arguments carry it.
    [ $source = file ] || export NETUP_SIGN_PASSWORD="$(cat "$pwfile")"
    ${tracer[@]+"${tracer[@]}"} bash "$release" "${inputs[@]}" "$work/previous" "${opts[@]}" "--build-dir=$build_dir" \
      > "$work/pw-$source.out" 2>&1
    echo $? > "$work/pw-$source.rc"
  )
  echo "     release with the password from the $source (incremental build): $(elapsed "$t")"
  expect "password from the $source: the release replaces the previous one, whole" \
    eval '[ "$(rc pw-$source)" = 0 ] && (cd "$work/previous" && sha256sum --strict --quiet -c SHA256SUMS) &&
          diff <(listed "$work/previous") <(files_of "$work/previous") && verifies "$work/previous/netupdate.exe"'
  if [ -f "$trace" ]; then
    tail -n +2 "$trace" > "$trace.children"
    expect "password from the $source: the trace saw the signing" \
      grep -q 'execve("[^"]*osslsigncode", \["osslsigncode", "sign"' "$trace.children"
    expect "password from the $source: in no program's arguments or environment" eval '! leaks "$trace.children"'
  else
    echo "SKIP password from the $source: strace cannot trace here; arguments only seen by sampling ps"
  fi
done

  stop_sampler
  expect "the password in no file of the releases or of the build folder" \
    eval '! leaks "$releases" "$work/previous" "$build_dir"'
}

# The native program built with a release's manifest, as the README says:
# the preset, with the release's manifest and server in place of the demo's.
native_build_with_the_manifest() {
  local t native=$work/native
  t=$(now)
  cmake --preset native -S "$root" -B "$native" -DNETUP_TESTS=OFF \
    "-DNETUP_CONTENT_MANIFEST=$releases/signed/content-manifest.txt" "-DNETUP_SERVER_HOST=$server_host" \
    "-DNETUP_SERVER_PORT=$port" "-DNETUP_SUPPORT_EMAIL=$support_email" "-DNETUP_RUNTIME_SIGNER=$runtime_signer" \
    > "$work/native.out" 2>&1 && ninja -C "$native" generated/content_manifest.cpp >> "$work/native.out" 2>&1
  expect "a native build with the release's manifest configures, and takes that manifest ($(elapsed "$t"))" eval '
    grep -q "Content manifest: $releases/signed/content-manifest.txt" "$work/native.out" &&
    grep -qF "Generated from $releases/signed/content-manifest.txt" "$native/generated/content_manifest.cpp" &&
    grep -qF "f=MARBLE&v=1\", $(grep -m1 "f=MARBLE" "$releases/signed/content-manifest.txt" | cut -d" " -f2)u," \
      "$native/generated/content_manifest.cpp"'
}

# ---- refusals -----------------------------------------------------------------
# Each before anything is built, in a build folder of its own that stays
# empty. name | exit code | what the message says | NEW | OUT: "new" stays
# absent, "foreign" (no release) stays untouched | "+": with the server's
# settings | options after BASE NEW OUT
refuse_early() {
  start_sampler
  start_tsas stray-tsa
  local closed tool=$build/bin/netup-publish
  closed=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  mkdir -p "$work/foreign" && echo keep > "$work/foreign/notes.txt"
  cp -r "$trees/new" "$work/new-without-music" && rm "$work/new-without-music/music.rsc"
  cp -r "$trees/new" "$work/new-old-game" && cp "$trees/base/R/vrnwin.exe" "$work/new-old-game/R/vrnwin.exe"
  local refusals=(
    "no-server|2|no update server: give the one the updater is to ask, --server=update.example.com|new|new|-|--unsigned"
    "no-support-email|2|--support-email=support@example.com|new|new|-|--unsigned --server=update.example.com"
    "placeholder-and-server|2|--placeholder-server takes no|new|new|-|--unsigned --placeholder-server --server=update.example.com"
    "server-port|2|\"80000\" is no TCP port|new|new|-|--unsigned --server=update.example.com:80000 --support-email=$support_email"
    "download-address|2|is no plain http:// or https:// address|new|new|-|--unsigned --server=update.example.com --support-email=$support_email --download-address=ftp://example.com/"
    "no-certificate|2|--unsigned|new|new|+|"
    "password-on-command-line|2|no password on the command line|new|new|+|--pkcs12=$p12 --password=typed-on-the-command-line"
    "no-password|2|NETUP_SIGN_PASSWORD|new|new|+|--pkcs12=$p12"
    "unsigned-and-certificate|2|--unsigned takes no|new|new|+|--unsigned --pkcs12=$p12 --password-file=$pwfile"
    "wrong-password|1|cannot open it with this password|new|new|+|--pkcs12=$p12 --password-file=$pki/wrong-password"
    "not-a-pkcs12|1|cannot open it|new|new|+|--pkcs12=$pki/root.pem --password-file=$pwfile"
    "untrusted-root|1|does not chain to the root certificates of $pki/other-root.pem|new|new|+|--pkcs12=$p12 --password-file=$pwfile --ca-file=$pki/other-root.pem"
    "system-roots|1|does not chain to this machine's root certificates|new|new|+|--pkcs12=$p12 --password-file=$pwfile"
    "untrusted-time-stamp|1|time-stamp of netupdate.exe does not verify|new|new|+|${signing[*]} --timestamp=$stray_tsa_url"
    "time-stamp-unreachable|1|the time-stamp server http://127.0.0.1:$closed/ cannot be used: it does not answer|new|new|+|${signing[*]} --timestamp=http://127.0.0.1:$closed/"
    "refused-inputs|1|music.rsc|new-without-music|new|+|--unsigned --publish-tool=$tool"
    "old-game-program|1|R/vrnwin.exe is version 1.1.0.6, and this updater brings 1.1.0.7|new-old-game|new|+|--unsigned --publish-tool=$tool"
    "out-not-a-release|1|not a release folder|new|foreign|+|--unsigned"
  )
  local c name code message new_kind out_kind with extra args new_dir out t took
  for c in "${refusals[@]}"; do
    IFS='|' read -r name code message new_kind out_kind with extra <<< "$c"
    read -ra args <<< "$extra"
    [ "$with" = - ] || args+=("${settings[@]}")
    new_dir=$trees/new
    [ "$new_kind" = new ] || new_dir=$work/$new_kind
    out=$work/refused-$name
    [ "$out_kind" = new ] || out=$work/$out_kind
    t=$(now)
    (unset NETUP_SIGN_PASSWORD; run_release "refused-$name" "$trees/base" "$new_dir" "$out" --runtime=$trees/dxredist.zip \
       ${args[@]+"${args[@]}"} "--build-dir=$work/build")
    took=$(elapsed "$t")
    expect "refused $name: exit $code, saying \"$message\", before any build ($took)" \
      eval '[ "$(rc "refused-$name")" = "$code" ] && said "refused-$name" "$message" && ! said "refused-$name" building'
    case $out_kind in
      new) expect "refused $name: no OUT" eval '[ ! -e "$out" ]' ;;
      foreign) expect "refused $name: the folder is untouched" diff <(ls -A "$out") <(echo notes.txt) ;;
    esac
  done
  expect "a certificate that does not chain: the message names --ca-file" said refused-untrusted-root "--ca-file=FILE"
  expect "a password given on the command line is not echoed" eval '! said refused-password-on-command-line typed-on-the-command-line'
  expect "nothing was built for the refusals" eval '[ -z "$(find "$work/build" -name CMakeCache.txt 2>/dev/null)" ]'
  expect "no staging folder left after the refusals" eval '[ -z "$(find "$work" -maxdepth 1 -name ".*staging*")" ]'
  stop_sampler
}

# ---- under Wine -------------------------------------------------------------
under_wine() {
  local t
  t=$(now)
  if [ -z "${WINEPREFIX:-}" ]; then
    export WINEPREFIX=$here/wineprefix
    own_prefix=1
  fi
  export WINEDEBUG=${WINEDEBUG:--all}
  "$root/scripts/wine-prefix.sh" || die "making the Wine prefix $WINEPREFIX"
  if [ -z "${DISPLAY:-}" ]; then
    source "$root/scripts/xvfb.sh" || die "no X display"
    own_xvfb=1
  fi
  # Wine's own background processes start here, with no pipe of ctest's to
  # hold open after the test.
  [ -n "${own_prefix:-}" ] && wineserver -p </dev/null >/dev/null 2>&1
  wine cmd /c exit </dev/null >/dev/null 2>&1
  winpath() { printf 'Z:%s' "${1//\//\\}"; }
  echo "     Wine ready: $(elapsed "$t")"

  # What the signed exe asks: the publisher's host (a string of the program)
  # and support address (UTF-16, in its string table); no placeholder.
  has_text() {  # has_text FILE TEXT ENCODING
    python3 -c 'import sys; sys.exit(0 if sys.argv[2].encode(sys.argv[3]) in open(sys.argv[1], "rb").read() else 1)' "$@"
  }
  expect "the signed exe holds the publisher's server, $server_host" has_text "$signed" "$server_host" ascii
  expect "the signed exe names the publisher's support address, $support_email" has_text "$signed" "$support_email" utf-16-le
  expect "the signed exe names the publisher's download page, $download_address" has_text "$signed" "$download_address" utf-16-le
  expect "the signed exe holds no placeholder address" eval '! has_text "$signed" brannoch-entertainment.example ascii &&
    ! has_text "$signed" brannoch-entertainment.example utf-16-le'

tampered_cases=(
  "code      0x80096010"
  "manifest  0x80096010"
  "signature any"
)
flip() {  # flip FILE KIND OUT: FILE with one byte of KIND flipped
  python3 - "$@" <<'PY'
import struct, sys
src, kind, dst = sys.argv[1:4]
d = bytearray(open(src, 'rb').read())
pe = struct.unpack_from('<I', d, 0x3c)[0]
sections, opt_size = struct.unpack_from('<HxxxxxxxxxxxxH', d, pe + 6)
opt = pe + 24
dirs = opt + (96 if struct.unpack_from('<H', d, opt)[0] == 0x10b else 112)
cert_at, cert_size = struct.unpack_from('<II', d, dirs + 4 * 8)
at = {}
for i in range(sections):
    s = opt + opt_size + 40 * i
    if d[s:s + 8].rstrip(b'\0') == b'.text':
        size, ptr = struct.unpack_from('<II', d, s + 16)
        at['code'] = ptr + size // 2
at['manifest'] = d.find(b'requireAdministrator')
# The certificate table holds the PKCS#7 after an 8-byte header; with no
# time-stamp, the signer's RSA value is its last field.
if cert_size and d[cert_at + 8:cert_at + 10] == b'\x30\x82':
    at['signature'] = cert_at + 12 + struct.unpack_from('>H', d, cert_at + 10)[0] - 10
if at.get(kind, -1) <= 0:
    sys.exit('no ' + kind + ' in ' + src)
d[at[kind]] ^= 0x01
open(dst, 'wb').write(d)
PY
}
for c in "${tampered_cases[@]}"; do
  read -r kind _ <<< "$c"
  flip "$signed" "$kind" "$work/tampered-$kind.exe" || { bad "tampered $kind: no such byte"; continue; }
  expect "tampered $kind: osslsigncode verify fails" eval '! verifies "$work/tampered-$kind.exe"'
done
t=$(now)
trust_args=("$(winpath "$signed")" "$(winpath "$unsigned")" "$(winpath "$timestamped")")
for c in "${tampered_cases[@]}"; do read -r kind _ <<< "$c"; trust_args+=("$(winpath "$work/tampered-$kind.exe")"); done
wine "$here/verify_trust.exe" "${trust_args[@]}" > "$work/trust.out" 2>/dev/null
mapfile -t trust < <(tr -d '\r' < "$work/trust.out")
expect "WinVerifyTrust: the signed exe is valid (0), signed by Varnholt Test Publisher" \
  [ "${trust[0]:-}" = "0x00000000 Varnholt Test Publisher" ]
expect "WinVerifyTrust: the unsigned exe has no signature (0x800B0100)" [ "${trust[1]:-}" = "0x800B0100 -" ]
expect "WinVerifyTrust: the time-stamped exe is valid (0), signed by Varnholt Test Publisher" \
  [ "${trust[2]:-}" = "0x00000000 Varnholt Test Publisher" ]
i=3
for c in "${tampered_cases[@]}"; do
  read -r kind want <<< "$c"
  got=${trust[$i]%% *}
  i=$((i + 1))
  if [ "$want" = any ]; then
    expect "WinVerifyTrust: tampered $kind is not valid ($got)" eval '[[ "$got" == 0x8* ]]'
  else
    expect "WinVerifyTrust: tampered $kind is refused with $want" [ "$got" = "$want" ]
  fi
done
echo "     WinVerifyTrust: $(elapsed "$t")"

# The signed updater, a whole update of the publisher's installation of type
# 0, with no --server: against the reference server on the address and port
# it was built to ask, serving a copy of the release's content with the
# release's allow-list.
cp -r "$releases/signed" "$work/served"
NETUP_LISTEN=$server_host "$root/server/start.sh" "$port" "$work/served/content" "$work/server" \
  "$work/served/allow-list.conf" >/dev/null || die "the reference server did not start on $server_host:$port"
install_base() {  # install_base DIR
  rm -rf "$1" && mkdir -p "$1" && cp "$trees/install/"* "$1/"
}
update() {  # update GAME_DIR: the final message, or "failed: ..."
  wine "$here/update_driver.exe" "$(winpath "$signed")" "--loc=$(winpath "$1")" \
    2>/dev/null | tr -d '\r' | grep -e '^message: ' -e '^failed: ' | head -n 1
}
t=$(now)
install_base "$work/game"
got=$(update "$work/game")
expect "signed updater under Wine: \"Update is complete!\" ($got)" [ "$got" = "message: Update is complete!" ]
expect "signed updater under Wine: the game folder is the new version, byte for byte" diff -r "$work/game" "$trees/expected-R"
expect "signed updater under Wine: it asked the publisher's server, on its port" \
  grep -q '"GET /vrn/netup.php?f=MARBLE&v=1 HTTP/1.1" 200' "$work/server/access.log"
echo "     update under Wine: $(elapsed "$t")"

# One byte of a served file changed: the release's own manifest refuses it.
t=$(now)
python3 -c 'import sys; p = sys.argv[1]; d = bytearray(open(p, "rb").read()); d[len(d) // 2] ^= 1; open(p, "wb").write(d)' \
  "$work/served/content/programs/R/vrnwin.exe"
install_base "$work/game"
got=$(update "$work/game")
damaged=$(sed -n 's/^148 IDS_DOWNLOAD_DAMAGED\(+log\)\? //p' "$root/res/strings.txt")
# The message is string 148, then the line that names the support log.
is_string_148() { [ -n "$damaged" ] && [[ "$got" == "message: $damaged\\n\\nLog for support: "* ]]; }
expect "signed updater under Wine: a tampered content file ends the run with string 148" is_string_148
expect "signed updater under Wine: the tampered vrnwin.exe was not put in place" cmp -s "$work/game/vrnwin.exe" "$trees/install/vrnwin.exe"
echo "     refused update under Wine: $(elapsed "$t")"

}

case $case_name in
  inputs) make_inputs || die "making the publisher's trees and certificates" ;;
  build) build_releases ;;
  checks) check_releases ;;
  password) the_password ;;
  refusals) refuse_early ;;
  wine) under_wine ;;
  *) die "no case $case_name" ;;
esac
echo "     $case_name: $(elapsed "$t0")"
if [ $failures -ne 0 ]; then
  echo "$failures check(s) FAILED"
  exit 1
fi
echo "all checks passed"
