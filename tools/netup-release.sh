#!/usr/bin/env bash
# netup-release.sh: the publisher's release in one command. netup-publish's
# content for the server, the Win32 updater built with that content's
# manifest, signed with the publisher's certificate and checked, and a
# SHA256SUMS of it all, put in place as one folder.
set -euo pipefail
# Before anything else runs: every program started from here would inherit
# the password from the environment. It stays a variable of this shell.
export -n NETUP_SIGN_PASSWORD 2>/dev/null || true
umask 022

usage() {
  cat <<'EOF'
usage: netup-release.sh BASE NEW OUT [--runtime=ARCHIVE] [--full]
           (--pkcs12=FILE [--password-file=FILE] [--timestamp=URL] [--ca-file=FILE] | --unsigned)
           [--build-dir=DIR] [--publish-tool=PROGRAM]

Makes the release folder OUT: the signed updater and the server's content,
made together from the same files.

  BASE NEW --runtime=ARCHIVE   the game's files, as netup-publish takes them
                         (netup-publish --help, server/README.md)
  --full                 the new resource files whole too, for repairs
                         (netup-publish --full)
  OUT                    the release folder, written whole or not at all:
                           netupdate.exe          the updater, signed
                           content/               the server's content tree
                           allow-list.conf        the reference server's map
                           content-manifest.txt   what netupdate.exe checks
                           SHA256SUMS             of every file above
                         A previous release in OUT is replaced only once the
                         new one is complete; any other OUT that exists is
                         left alone and refused.
  --pkcs12=FILE          the publisher's code-signing certificate and key
  --password-file=FILE   the PKCS#12 password: the file's first line. Without
                         it, the environment variable NETUP_SIGN_PASSWORD.
                         There is no option for the password itself: a
                         command line is seen by every user of the machine.
  --timestamp=URL        an RFC 3161 time-stamp server, so that the signature
                         stays valid after the certificate expires
  --ca-file=FILE         trusted root certificates (PEM) for the check of the
                         signature; by default the system's. A test
                         certificate needs its own root here.
  --unsigned             make the release without a signature: Windows then
                         names the publisher "Unknown publisher" when the
                         updater asks for administrator rights. Tests only.
  --build-dir=DIR        where the updater (DIR/win32) and, unless
                         --publish-tool is given, netup-publish (DIR/host)
                         are built; kept between releases (default:
                         build/release in the source tree)
  --publish-tool=PROGRAM an existing netup-publish to run

Signs with signtool when it is on the PATH (Windows), else with osslsigncode;
checks the signature with osslsigncode verify (signtool verify /pa without it).
Exit code 0 on success, 1 on a failure (OUT is then as it was), 2 on usage.
EOF
}

me=netup-release
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

usage_error() {
  echo "$me: $1" >&2
  echo "usage: netup-release.sh BASE NEW OUT [--runtime=ARCHIVE] (--pkcs12=FILE [--password-file=FILE] | --unsigned) ... (--help)" >&2
  exit 2
}
fail() {
  echo "$me: $1" >&2
  exit 1
}
trap 'fail "failed at line $LINENO of $0"' ERR

# ---- arguments ------------------------------------------------------------
positional=()
runtime="" pkcs12="" password_file="" timestamp="" ca_file="" unsigned=0 full=0
build_dir="" publish_tool=""
for arg in "$@"; do
  case $arg in
    --help|-h) usage; exit 0 ;;
    --pass=*|--password=*|--pass|--password)
      # Never echoed: it is the one thing the user should not have typed.
      usage_error "no password on the command line: every user of the machine sees it in the process list. Use --password-file=FILE or NETUP_SIGN_PASSWORD." ;;
    --*=) usage_error "${arg%=} needs a value" ;;
    --runtime=*) runtime=${arg#*=} ;;
    --pkcs12=*) pkcs12=${arg#*=} ;;
    --password-file=*) password_file=${arg#*=} ;;
    --timestamp=*) timestamp=${arg#*=} ;;
    --ca-file=*) ca_file=${arg#*=} ;;
    --unsigned) unsigned=1 ;;
    --full) full=1 ;;
    --build-dir=*) build_dir=${arg#*=} ;;
    --publish-tool=*) publish_tool=${arg#*=} ;;
    -*) usage_error "unknown option ${arg%%=*}" ;;
    *) positional+=("$arg") ;;
  esac
done
[ ${#positional[@]} -eq 3 ] || usage_error "BASE, NEW and OUT are needed"
base=${positional[0]} new=${positional[1]} out=${positional[2]}
if [ $unsigned -eq 1 ]; then
  [ -z "$pkcs12$password_file$timestamp$ca_file" ] ||
    usage_error "--unsigned takes no --pkcs12, --password-file, --timestamp or --ca-file"
elif [ -z "$pkcs12" ]; then
  usage_error "no code-signing certificate: give --pkcs12=FILE (its password in --password-file=FILE or NETUP_SIGN_PASSWORD). Without one the updater shows \"Unknown publisher\" when it asks for administrator rights; --unsigned makes such a release anyway, for tests."
elif [ -z "$password_file" ] && [ -z "${NETUP_SIGN_PASSWORD+set}" ]; then
  usage_error "no password for $pkcs12: give --password-file=FILE or set NETUP_SIGN_PASSWORD"
fi

abs() { (cd "$(dirname "$1")" && printf '%s/%s\n' "$(pwd)" "$(basename "$1")"); }
for f in pkcs12 password_file ca_file runtime; do
  [ -z "${!f}" ] || [ -f "${!f}" ] || fail "${!f}: no such file"
  [ -z "${!f}" ] || printf -v "$f" '%s' "$(abs "${!f}")"
done
for d in base new; do
  [ -d "${!d}" ] || fail "${!d}: no such folder"
  printf -v "$d" '%s' "$(cd "${!d}" && pwd)"
done
build_dir=${build_dir:-$root/build/release}
mkdir -p "$build_dir" || fail "$build_dir: cannot create"
build_dir=$(cd "$build_dir" && pwd)
[ -z "$publish_tool" ] || [ -x "$publish_tool" ] || fail "$publish_tool: not a program"

signer=osslsigncode
if command -v signtool >/dev/null 2>&1; then signer=signtool; fi
need=(cmake sha256sum find sort)
if [ $unsigned -eq 0 ]; then
  need+=(openssl)
  if [ $signer = osslsigncode ] || [ -n "$ca_file" ]; then need+=(osslsigncode); fi
fi
for tool in "${need[@]}"; do
  command -v "$tool" >/dev/null 2>&1 || fail "$tool is missing (scripts/install-deps.sh installs it)"
done

# OUT is replaced whole, so it must be a release of ours or not be there.
out_parent=$(dirname "$out")
mkdir -p "$out_parent" || fail "$out_parent: cannot create"
out=$(cd "$out_parent" && pwd)/$(basename "$out")
if [ -e "$out" ] && ! { [ -d "$out" ] && [ -f "$out/SHA256SUMS" ] && [ -f "$out/content-manifest.txt" ]; }; then
  fail "$out exists and is not a release folder: not replacing it"
fi

# One release at a time per build folder. Two into one OUT need no lock:
# the second rename fails, and OUT holds one of them, whole.
if command -v flock >/dev/null 2>&1; then
  exec 8>"$build_dir.lock"
  flock 8
fi

# Everything is made in a folder beside OUT (the same file system), so that
# the release goes into place with a rename.
work=$(mktemp -d "$out_parent/.$(basename "$out").staging.XXXXXX")
stage=$work/release
mkdir "$stage"
store_thumbprint=""
cleanup() {
  if [ -n "$store_thumbprint" ]; then remove_from_store || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# ---- the password ---------------------------------------------------------
# It lives in this shell alone: never exported, never an argument, never
# traced; the programs that need it read it from their standard input.
password=""
quiet_begin() { { trace=$-; set +x; } 2>/dev/null; }
quiet_end() { case $trace in *x*) set -x ;; esac; }
read_password() {
  quiet_begin
  if [ -n "$password_file" ]; then
    [ -r "$password_file" ] || fail "$password_file: cannot read"
    IFS= read -r password < "$password_file" || true
  else
    password=$NETUP_SIGN_PASSWORD
  fi
  password=${password%$'\r'}
  quiet_end
}
with_password() {  # with_password COMMAND ARGS...: the password on its standard input
  quiet_begin
  local rc=0
  "$@" < <(printf '%s\n' "$password") || rc=$?
  quiet_end
  return $rc
}
if [ $unsigned -eq 0 ]; then read_password; fi
unset NETUP_SIGN_PASSWORD

# Open the certificate now, before the build: a wrong password or a file that
# is no PKCS#12 stops the release at once. Its certificate (public) also pins
# the check of the signature to this signer.
leaf=$work/signer.pem
if [ $unsigned -eq 0 ]; then
  if ! with_password openssl pkcs12 -in "$pkcs12" -nokeys -clcerts -passin stdin -out "$leaf" 2>"$work/openssl.log" &&
     ! with_password openssl pkcs12 -legacy -in "$pkcs12" -nokeys -clcerts -passin stdin -out "$leaf" 2>>"$work/openssl.log"; then
    fail "$pkcs12: cannot open it with this password (or it is no PKCS#12 file): $(head -n 1 "$work/openssl.log")"
  fi
  [ -s "$leaf" ] || fail "$pkcs12 holds no certificate"
  subject=$(openssl x509 -in "$leaf" -noout -subject -nameopt compat | sed 's/^subject=//')
  leaf_hash=$(openssl x509 -in "$leaf" -outform DER | sha256sum | cut -d' ' -f1)
  openssl x509 -in "$leaf" -noout -checkend 0 >/dev/null ||
    fail "the certificate of $subject has expired ($(openssl x509 -in "$leaf" -noout -enddate))"
fi

# ---- content and build ----------------------------------------------------
log=$build_dir/release-build.log
: > "$log"
built() {  # built WHAT COMMAND...: the build's output goes to the log
  "$@" >>"$log" 2>&1 || { tail -n 30 "$log" >&2; fail "$1 failed (the whole output: $log)"; }
}
configure() {  # configure DIR ARGS...
  local dir=$1; shift
  local gen=()
  [ -f "$dir/CMakeCache.txt" ] || { command -v ninja >/dev/null 2>&1 && gen=(-G Ninja); }
  built cmake -S "$root" -B "$dir" "${gen[@]}" -DCMAKE_BUILD_TYPE=Release -DNETUP_TESTS=OFF "$@"
}

if [ -z "$publish_tool" ]; then
  echo "$me: building netup-publish in $build_dir/host"
  # It makes the manifest, so it is built without one.
  configure "$build_dir/host" -DNETUP_ALLOW_UNVERIFIED=ON -DNETUP_DEMO_CONTENT=OFF -DNETUP_CONTENT_MANIFEST=
  built cmake --build "$build_dir/host" --target netup-publish
  publish_tool=$build_dir/host/bin/netup-publish
fi

echo "$me: making the server's content"
publish_args=("$base" "$new" "$stage")
[ -z "$runtime" ] || publish_args+=("--runtime=$runtime")
[ $full -eq 0 ] || publish_args+=(--full)
"$publish_tool" "${publish_args[@]}" >"$work/publish.log" || fail "netup-publish refused the inputs (above); nothing was made"

echo "$me: building netupdate.exe in $build_dir/win32"
# The manifest at a path of its own that stays: an unchanged manifest then
# rebuilds nothing, and the build folder stays usable after the release.
manifest=$build_dir/content-manifest.txt
cmp -s "$stage/content-manifest.txt" "$manifest" 2>/dev/null || cp "$stage/content-manifest.txt" "$manifest"
configure "$build_dir/win32" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-i686.cmake" \
  -DNETUP_CONTENT_MANIFEST="$manifest" -DNETUP_DEMO_CONTENT=OFF -DNETUP_ALLOW_UNVERIFIED=OFF
built cmake --build "$build_dir/win32" --target netupdate
exe=$build_dir/win32/bin/netupdate.exe
[ -f "$exe" ] || fail "the build made no $exe"

# ---- signing --------------------------------------------------------------
winpath() { if command -v cygpath >/dev/null 2>&1; then cygpath -w "$1"; else printf '%s\n' "$1"; fi; }
# MSYS would turn signtool's /options into paths.
nopathconv() { MSYS_NO_PATHCONV=1 MSYS2_ARG_CONV_EXCL='*' "$@"; }

remove_from_store() {
  nopathconv powershell.exe -NoProfile -NonInteractive -Command \
    "Remove-Item -Path 'Cert:\\CurrentUser\\My\\$store_thumbprint' -DeleteKey" >/dev/null 2>&1
  store_thumbprint=""
}

sign_with_osslsigncode() {  # IN OUT
  local args=(sign -pkcs12 "$pkcs12" -readpass - -h sha256 -n "Varnholt Net Updater")
  [ -z "$timestamp" ] || args+=(-ts "$timestamp")
  with_password osslsigncode "${args[@]}" -in "$1" -out "$2" >"$work/sign.log" 2>&1 ||
    { cat "$work/sign.log" >&2; fail "osslsigncode could not sign $1"; }
}

sign_with_signtool() {  # IN OUT
  # signtool takes a PFX password on its command line only. So PowerShell,
  # reading the password from its standard input, puts the certificate into
  # the user's store for the signing, and it leaves the store afterwards.
  local script='$p = ConvertTo-SecureString -String ([Console]::In.ReadLine()) -AsPlainText -Force
$c = Import-PfxCertificate -FilePath $env:NETUP_PFX -CertStoreLocation Cert:\CurrentUser\My -Password $p
($c | Where-Object { $_.HasPrivateKey } | Select-Object -First 1).Thumbprint'
  store_thumbprint=$(NETUP_PFX=$(winpath "$pkcs12") with_password nopathconv \
    powershell.exe -NoProfile -NonInteractive -Command "$script" 2>"$work/sign.log" | tr -d '\r') ||
    { cat "$work/sign.log" >&2; fail "the certificate could not be put into the user's store"; }
  [ -n "$store_thumbprint" ] || fail "$pkcs12: no certificate with its key in it"
  cp "$1" "$2"
  local args=(sign /sha1 "$store_thumbprint" /s My /fd SHA256 /d "Varnholt Net Updater")
  [ -z "$timestamp" ] || args+=(/tr "$timestamp" /td SHA256)
  nopathconv signtool "${args[@]}" "$(winpath "$2")" >"$work/sign.log" 2>&1 ||
    { cat "$work/sign.log" >&2; remove_from_store || true; fail "signtool could not sign $1"; }
  remove_from_store || true
}

verify() {  # FILE
  if command -v osslsigncode >/dev/null 2>&1; then
    local args=(verify -in "$1" -require-leaf-hash "sha256:$leaf_hash")
    [ -z "$ca_file" ] || args+=(-CAfile "$ca_file")
    if [ -n "$timestamp" ] && [ -n "$ca_file" ]; then
      # A time-stamp authority under the given roots or the system's.
      cat "$ca_file" > "$work/tsa-roots.pem"
      [ ! -f /etc/ssl/certs/ca-certificates.crt ] || cat /etc/ssl/certs/ca-certificates.crt >> "$work/tsa-roots.pem"
      args+=(-TSA-CAfile "$work/tsa-roots.pem")
    fi
    osslsigncode "${args[@]}" >"$work/verify.log" 2>&1 ||
      { cat "$work/verify.log" >&2; fail "the signature of netupdate.exe does not verify (above): no release made"; }
    # osslsigncode passes a signature whose time-stamp fails its check.
    if [ -n "$timestamp" ] && ! grep -q "Timestamp Server Signature verification: ok" "$work/verify.log"; then
      cat "$work/verify.log" >&2
      fail "the time-stamp of netupdate.exe does not verify (above): no release made"
    fi
  else
    # Windows' own trust: the chain must end at a root in the machine's store.
    nopathconv signtool verify /pa /all "$(winpath "$1")" >"$work/verify.log" 2>&1 ||
      { cat "$work/verify.log" >&2; fail "the signature of netupdate.exe does not verify (above): no release made"; }
  fi
}

if [ $unsigned -eq 1 ]; then
  cp "$exe" "$stage/netupdate.exe"
  echo "$me: WARNING: netupdate.exe is NOT signed; Windows will name its publisher \"Unknown publisher\"" >&2
else
  echo "$me: signing netupdate.exe with $signer as $subject"
  "sign_with_$signer" "$exe" "$stage/netupdate.exe"
  verify "$stage/netupdate.exe"
fi

# ---- the release ----------------------------------------------------------
(cd "$stage" && find . -type f ! -path ./SHA256SUMS -printf '%P\0' | LC_ALL=C sort -z |
  xargs -0 sha256sum --) > "$stage/SHA256SUMS"

if [ -e "$out" ]; then
  mv -T "$out" "$work/previous" || fail "cannot move the previous release $out aside"
fi
if ! mv -T "$stage" "$out"; then
  [ -e "$work/previous" ] && mv -T "$work/previous" "$out"
  fail "cannot move the release into $out"
fi

files=$(wc -l < "$out/SHA256SUMS")
if [ $unsigned -eq 1 ]; then
  echo "$me: release in $out ($files files): netupdate.exe UNSIGNED"
else
  ts="not time-stamped"
  [ -z "$timestamp" ] || ts="time-stamped by $timestamp"
  echo "$me: release in $out ($files files): netupdate.exe signed by $subject, signature verified, $ts"
fi
