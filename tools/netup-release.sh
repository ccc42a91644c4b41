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
usage: netup-release.sh [OPTIONS] [--] BASE NEW OUT
  OPTIONS: (--server=HOST[:PORT] --support-email=ADDRESS | --placeholder-server)
           [--download-address=URL] [--runtime=ARCHIVE [--runtime-signer=NAME]]
           [--full] [--drop-release=N]...
           (--pkcs12=FILE [--password-file=FILE] [--timestamp=URL] [--ca-file=FILE] | --unsigned)
           [--build-dir=DIR] [--publish-tool=PROGRAM]

Makes the release folder OUT: the signed updater and the server's content,
made together from the same files.

  --server=HOST[:PORT]   the update server that the updater asks (port 80
                         unless given): the host name the players' copies
                         will look up, e.g. --server=update.example.com
  --support-email=ADDRESS  the address that the updater's "cannot find the
                         game" message gives the player
  --download-address=URL the web page where players download the current
                         updater, named when a shipped one finds that the
                         server no longer serves its release (by default the
                         build's, NETUP_DOWNLOAD_ADDRESS)
  --placeholder-server   build with the placeholder server and address
                         instead (the build's defaults). Tests only.
  --runtime-signer=NAME  the signer that the runtime's setup program must
                         have (common name and organisation), for the updater
                         and netup-publish alike; by default the build's
                         (NETUP_RUNTIME_SIGNER: the runtime's own publisher)

  BASE NEW --runtime=ARCHIVE   the game's files, as netup-publish takes them
                         (netup-publish --help, server/README.md)
  --full                 the new resource files whole too, for repairs
                         (netup-publish --full)
  --drop-release=N       the server serves release N no more (netup-publish
                         --drop-release); the release in OUT and those it
                         served are otherwise served on beside the new one
  OUT                    the release folder, written whole or not at all:
                           netupdate.exe          the updater, stripped, signed
                           content/               the server's content tree
                           allow-list.conf        the reference server's map
                           content-manifest.txt   what netupdate.exe checks
                           SHA256SUMS             of every file above
                           netupdate.exe.debug    its symbols, for the
                                                  publisher's debugger: never
                                                  shipped, not in SHA256SUMS
                         A previous release in OUT is replaced only once the
                         new one is complete, in one step where the system
                         can swap two folders (Linux). Any other OUT that
                         exists is left alone and refused, and so is a
                         release that holds anything but the files its
                         SHA256SUMS lists and its symbols, or holds an input.
  --pkcs12=FILE          the publisher's code-signing certificate and key
  --password-file=FILE   the PKCS#12 password: the file's first line. Without
                         it, the environment variable NETUP_SIGN_PASSWORD.
                         There is no option for the password itself: a
                         command line is seen by every user of the machine.
  --timestamp=URL        an RFC 3161 time-stamp server, so that the signature
                         stays valid after the certificate expires
  --ca-file=FILE         trusted root certificates (PEM) for the checks of
                         the signatures, the updater's and the runtime's
                         setup program's; by default the system's. A test
                         certificate needs its own root here.
  --unsigned             make the release without a signature: Windows then
                         names the publisher "Unknown publisher" when the
                         updater asks for administrator rights. Tests only.
  --build-dir=DIR        where the updater (DIR/win32) and, unless
                         --publish-tool is given, netup-publish (DIR/host)
                         are built; kept between releases (default:
                         build/release in the source tree)
  --publish-tool=PROGRAM an existing netup-publish to run (built with the same
                         NETUP_RUNTIME_SIGNER as the updater is)

Before it builds anything it checks the certificate's chain and signs a
small file with it (and the time-stamp server), so that a certificate or a
server that will not do stops the release at once. The settings the updater
is built with are passed on every run: nothing is taken from the build
folder's cache. At the end it says what netupdate.exe asks.
Strips netupdate.exe of its symbols (objcopy) before it signs it. Signs with
signtool when it is on the PATH (Windows), else with osslsigncode; checks the
signature with osslsigncode verify (signtool verify /pa without it).
A path that begins with "-" is taken as it is in an option (--ca-file=-x.pem)
and after "--" as BASE, NEW or OUT.
Exit code 0 on success, 1 on a failure (OUT is then as it was), 2 on usage.
Stopped by a signal, it ends as the signal ends it (143 for SIGTERM), with
OUT the previous release or the new one, whole.
EOF
}

me=netup-release
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

usage_error() {
  echo "$me: $1" >&2
  echo "usage: netup-release.sh --server=HOST[:PORT] --support-email=ADDRESS [--runtime=ARCHIVE] (--pkcs12=FILE [--password-file=FILE] | --unsigned) ... [--] BASE NEW OUT (--help)" >&2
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
server="" support_email="" placeholder_server=0 runtime_signer="" download_address=""
drop_releases=()
options_end=0
for arg in "$@"; do
  if [ $options_end -eq 1 ]; then positional+=("$arg"); continue; fi
  case $arg in
    --) options_end=1 ;;
    --help|-h) usage; exit 0 ;;
    --pass=*|--password=*|--pass|--password)
      # Never echoed: it is the one thing the user should not have typed.
      usage_error "no password on the command line: every user of the machine sees it in the process list. Use --password-file=FILE or NETUP_SIGN_PASSWORD." ;;
    --*=) usage_error "${arg%=} needs a value" ;;
    --runtime=*) runtime=${arg#*=} ;;
    --server=*) server=${arg#*=} ;;
    --support-email=*) support_email=${arg#*=} ;;
    --placeholder-server) placeholder_server=1 ;;
    --runtime-signer=*) runtime_signer=${arg#*=} ;;
    --download-address=*) download_address=${arg#*=} ;;
    --drop-release=*) drop_releases+=("${arg#*=}") ;;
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
# What the updater is built to ask: given on every run, as -D (or, for the
# placeholders, -U: the build's defaults), never left to the build folder's
# cache of an earlier release.
settings=()
host_name='[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?'
if [ $placeholder_server -eq 1 ]; then
  [ -z "$server$support_email" ] || usage_error "--placeholder-server takes no --server or --support-email"
  settings+=(-UNETUP_SERVER_HOST -UNETUP_SERVER_PORT -UNETUP_SUPPORT_EMAIL)
else
  [ -n "$server" ] || usage_error "no update server: give the one the updater is to ask, --server=update.example.com (HOST[:PORT], port 80 unless given), and --support-email=ADDRESS. --placeholder-server builds with placeholders, for tests."
  server_host=${server%:*} server_port=80
  [ "$server_host" = "$server" ] || server_port=${server##*:}
  [[ $server_host =~ ^$host_name$ ]] || usage_error "--server=$server: \"$server_host\" is no host name"
  [[ $server_port =~ ^[1-9][0-9]{0,4}$ ]] && [ "$server_port" -le 65535 ] ||
    usage_error "--server=$server: \"$server_port\" is no TCP port"
  [ -n "$support_email" ] || usage_error "no support address: give the one the updater names to players who need help, --support-email=support@example.com"
  [[ $support_email =~ ^[A-Za-z0-9._%+-]+@$host_name$ ]] ||
    usage_error "--support-email=$support_email is no plain e-mail address (NAME@HOST)"
  settings+=("-DNETUP_SERVER_HOST=$server_host" "-DNETUP_SERVER_PORT=$server_port" "-DNETUP_SUPPORT_EMAIL=$support_email")
fi
if [ -n "$download_address" ]; then
  # It becomes a string literal and a part of a message: a plain web address.
  url_form='^https?://[^[:space:]"\\]+$'
  [[ $download_address =~ $url_form ]] ||
    usage_error "--download-address=$download_address is no plain http:// or https:// address"
  settings+=("-DNETUP_DOWNLOAD_ADDRESS=$download_address")
else
  settings+=(-UNETUP_DOWNLOAD_ADDRESS)
fi
if [ -n "$runtime_signer" ]; then
  [[ $runtime_signer != *[\"\\]* ]] || usage_error "--runtime-signer: a name without quotes or backslashes"
  settings+=("-DNETUP_RUNTIME_SIGNER=$runtime_signer")
else
  settings+=(-UNETUP_RUNTIME_SIGNER)
fi
if [ $unsigned -eq 1 ]; then
  [ -z "$pkcs12$password_file$timestamp$ca_file" ] ||
    usage_error "--unsigned takes no --pkcs12, --password-file, --timestamp or --ca-file"
elif [ -z "$pkcs12" ]; then
  usage_error "no code-signing certificate: give --pkcs12=FILE (its password in --password-file=FILE or NETUP_SIGN_PASSWORD). Without one the updater shows \"Unknown publisher\" when it asks for administrator rights; --unsigned makes such a release anyway, for tests."
elif [ -z "$password_file" ] && [ -z "${NETUP_SIGN_PASSWORD+set}" ]; then
  usage_error "no password for $pkcs12: give --password-file=FILE or set NETUP_SIGN_PASSWORD"
fi

# Every path becomes absolute before any program sees it: a name that begins
# with "-" is then no option (and "cd -" no jump back), and CDPATH leads no
# "cd" astray.
unset CDPATH
abs() {
  local p=$1
  case $p in /*) ;; *) p=./$p ;; esac
  (cd -- "$(dirname -- "$p")" && printf '%s/%s\n' "$(pwd)" "$(basename -- "$p")")
}
for f in pkcs12 password_file ca_file runtime; do
  [ -z "${!f}" ] || [ -f "${!f}" ] || fail "${!f}: no such file"
  [ -z "${!f}" ] || printf -v "$f" '%s' "$(abs "${!f}")"
done
for d in base new; do
  [ -d "${!d}" ] || fail "${!d}: no such folder"
  printf -v "$d" '%s' "$(abs "${!d}")"
done
build_dir=${build_dir:-$root/build/release}
mkdir -p -- "$build_dir" || fail "$build_dir: cannot create"
build_dir=$(abs "$build_dir")
if [ -n "$publish_tool" ]; then
  # A bare name would be looked for on the PATH, not where it was checked.
  [ -f "$publish_tool" ] && [ -x "$publish_tool" ] || fail "$publish_tool: not a program"
  publish_tool=$(abs "$publish_tool")
fi

signer=osslsigncode
if command -v signtool >/dev/null 2>&1; then signer=signtool; fi
need=(cmake sha256sum find sort realpath stat)
if [ $unsigned -eq 0 ]; then
  need+=(openssl)
  if [ $signer = osslsigncode ] || [ -n "$ca_file" ]; then need+=(osslsigncode); fi
fi
for tool in "${need[@]}"; do
  command -v "$tool" >/dev/null 2>&1 || fail "$tool is missing (scripts/install-deps.sh installs it)"
done

case $out in /*) ;; *) out=./$out ;; esac
mkdir -p -- "$(dirname -- "$out")" || fail "$(dirname -- "$out"): cannot create"
out=$(abs "$out")
out_parent=$(dirname -- "$out")
# Kept in OUT beside netupdate.exe, where a debugger looks for them; they are
# not shipped, so SHA256SUMS does not list them.
symbols_name=netupdate.exe.debug

# OUT is replaced whole, so it must be a release of ours that holds nothing
# else (the publisher's notes, a folder still in use) and none of this run's
# inputs; or not be there.
check_out() {
  [ -e "$out" ] || [ -L "$out" ] || return 0
  { [ -d "$out" ] && [ -f "$out/SHA256SUMS" ] && [ -f "$out/content-manifest.txt" ]; } ||
    fail "$out exists and is not a release folder: not replacing it"
  local real path i
  real=$(realpath -e -- "$out") || fail "$out: cannot tell where it leads"
  local inputs=(BASE "$base" NEW "$new" "the runtime archive" "$runtime" "the certificate" "$pkcs12"
                "the password file" "$password_file" "the CA file" "$ca_file" "the build folder" "$build_dir"
                "the publish tool" "$publish_tool")
  for ((i = 0; i < ${#inputs[@]}; i += 2)); do
    [ -n "${inputs[i + 1]}" ] || continue
    path=$(realpath -e -- "${inputs[i + 1]}") || continue
    case $path/ in
      "${real%/}"/*) fail "$out holds ${inputs[i]} ($path), which would go with it, as OUT is replaced whole: not replacing it. Copy it out of the release first." ;;
    esac
  done
  local -A listed=()
  local line
  while IFS= read -r line || [ -n "$line" ]; do
    [[ $line =~ ^[0-9a-f]{64}\ [\ *](.+)$ ]] && listed[${BASH_REMATCH[1]}]=1
  done < "$out/SHA256SUMS"
  local entries=() entry kind name
  mapfile -d '' entries < <(find "$out" -mindepth 1 ! -type d -printf '%y %P\0' 2>/dev/null; printf 'end %d\0' $?)
  [ "${entries[-1]}" = "end 0" ] || fail "$out: cannot look at all it holds: not replacing it"
  unset 'entries[-1]'
  for entry in ${entries[@]+"${entries[@]}"}; do
    kind=${entry%% *} name=${entry#* }
    [ "$kind" = f ] ||
      fail "$out holds $name, which is no regular file, as all of a release's are: not replacing it."
    [ -n "${listed[$name]+set}" ] || [ "$name" = SHA256SUMS ] || [ "$name" = "$symbols_name" ] ||
      fail "$out holds $name, which its SHA256SUMS does not list, and it would go with it, as OUT is replaced whole: not replacing it. Move it out of the release first."
  done
}
check_out

# One release at a time per build folder. Two into one OUT need no lock:
# each goes in whole, and OUT holds one of them.
if command -v flock >/dev/null 2>&1; then
  exec 8>"$build_dir.lock"
  flock 8
fi

# Everything is made in a folder beside OUT (the same file system), so that
# the release goes into place with a rename.
work=$(mktemp -d -- "$out_parent/.$(basename -- "$out").staging.XXXXXX")
stage=$work/release
aside=$work/previous
mkdir -- "$stage"
store_thumbprint=""
cleanup() {
  trap '' INT TERM HUP  # a second Ctrl-C does not cut the clean-up short
  if [ -n "$store_thumbprint" ]; then remove_from_store || true; fi
  # Stopped between the two renames of the swap: the previous release goes
  # back before anything is removed.
  if [ -d "$aside" ] && [ ! -e "$out" ] && [ ! -L "$out" ]; then
    mv -T -- "$aside" "$out" ||
      { echo "$me: the previous release could not go back to $out; it is in $aside" >&2; return; }
  fi
  rm -rf -- "$work"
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
  # The chain, as osslsigncode's check after the build will see it.
  if [ $signer = osslsigncode ]; then
    chain=$work/chain.pem
    with_password openssl pkcs12 -in "$pkcs12" -nokeys -cacerts -passin stdin -out "$chain" 2>/dev/null ||
      with_password openssl pkcs12 -legacy -in "$pkcs12" -nokeys -cacerts -passin stdin -out "$chain" 2>/dev/null || : > "$chain"
    chain_args=()
    [ ! -s "$chain" ] || chain_args+=(-untrusted "$chain")
    [ -z "$ca_file" ] || chain_args+=(-CAfile "$ca_file")
    if ! openssl verify -purpose any "${chain_args[@]}" "$leaf" > "$work/chain.log" 2>&1; then
      roots="this machine's root certificates"
      [ -z "$ca_file" ] || roots="the root certificates of $ca_file"
      fail "the certificate of $subject does not chain to $roots ($(grep -m 1 -o 'error [0-9]* at [0-9]* depth lookup: .*' "$work/chain.log" || head -n 1 "$work/chain.log")). Its issuer's intermediate certificates belong in $(basename -- "$pkcs12"); a certificate of your own CA (a test) needs its root in --ca-file=FILE."
    fi
  fi
fi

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
  cp -- "$1" "$2"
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

# ---- the signing, tried ---------------------------------------------------
# On a small file, before the build: the key, the signing tool, the check and
# the time-stamp server all answer now, or the release stops here.
if [ $unsigned -eq 0 ]; then
  printf 'Write-Output "netup-release: a trial of the signing"\r\n' > "$work/trial.ps1"
  if ! ( "sign_with_$signer" "$work/trial.ps1" "$work/trial-signed.ps1" ) 2>"$work/trial.err"; then
    if [ -n "$timestamp" ] && ( timestamp=""; "sign_with_$signer" "$work/trial.ps1" "$work/trial-bare.ps1" ) 2>/dev/null; then
      why="it gave no time-stamp"
      if command -v curl >/dev/null 2>&1 && ! curl -sS -o /dev/null --max-time 15 "$timestamp" 2>"$work/curl.err"; then
        why="it does not answer ($(sed 's/^curl: ([0-9]*) //' "$work/curl.err" | head -n 1))"
      fi
      fail "the time-stamp server $timestamp cannot be used: $why. Signing without it works; check the URL (--timestamp=URL), or leave it out."
    fi
    tail -n 5 "$work/trial.err" >&2
    fail "$signer could not sign with $(basename -- "$pkcs12") (above); nothing was built"
  fi
  ( verify "$work/trial-signed.ps1" ) || fail "a file signed with $(basename -- "$pkcs12") does not verify (above); nothing was built"
  echo "$me: signing tried: $subject${timestamp:+, time-stamped by $timestamp}"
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
  configure "$build_dir/host" -DNETUP_ALLOW_UNVERIFIED=ON -DNETUP_DEMO_CONTENT=OFF -DNETUP_CONTENT_MANIFEST= \
    "${settings[@]}"
  built cmake --build "$build_dir/host" --target netup-publish
  publish_tool=$build_dir/host/bin/netup-publish
fi

echo "$me: making the server's content"
publish_args=("$base" "$new" "$stage")
# The release in OUT is the one before: the server goes on serving it (and
# the ones it served) beside the new one, for the updaters already shipped.
[ ! -f "$out/content-manifest.txt" ] || publish_args+=("--previous=$out")
for n in ${drop_releases[@]+"${drop_releases[@]}"}; do publish_args+=("--drop-release=$n"); done
[ -z "$runtime" ] || publish_args+=("--runtime=$runtime")
[ $full -eq 0 ] || publish_args+=(--full)
[ -z "$runtime" ] || [ -z "$ca_file" ] || publish_args+=("--ca-file=$ca_file")
"$publish_tool" "${publish_args[@]}" >"$work/publish.log" || fail "netup-publish refused the inputs (above); nothing was made"
# What it says (its warnings above all), but for where it wrote: the staging
# folder, which is gone at the end.
grep -v '^content, allow-list.conf and content-manifest.txt written to ' "$work/publish.log" |
  sed "s/^/$me: netup-publish: /" || true

echo "$me: building netupdate.exe in $build_dir/win32"
# The manifest at a path of its own that stays: an unchanged manifest then
# rebuilds nothing, and the build folder stays usable after the release.
manifest=$build_dir/content-manifest.txt
cmp -s -- "$stage/content-manifest.txt" "$manifest" 2>/dev/null || cp -- "$stage/content-manifest.txt" "$manifest"
# -g only adds the debug sections that the strip below takes out again into
# the symbols; the code is the same.
configure "$build_dir/win32" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-i686.cmake" \
  -DNETUP_CONTENT_MANIFEST="$manifest" -DNETUP_DEMO_CONTENT=OFF -DNETUP_ALLOW_UNVERIFIED=OFF \
  -DCMAKE_C_FLAGS=-g -DCMAKE_CXX_FLAGS=-g "${settings[@]}"
built cmake --build "$build_dir/win32" --target netupdate
exe=$build_dir/win32/bin/netupdate.exe
[ -f "$exe" ] || fail "the build made no $exe"
# What the exe was built to ask, read back from its build.
cached() { sed -n "s/^$1:[A-Z]*=//p" "$build_dir/win32/CMakeCache.txt"; }
built_host=$(cached NETUP_SERVER_HOST) built_port=$(cached NETUP_SERVER_PORT)
built_email=$(cached NETUP_SUPPORT_EMAIL) built_signer=$(cached NETUP_RUNTIME_SIGNER)
built_download=$(cached NETUP_DOWNLOAD_ADDRESS)
if [ $placeholder_server -eq 0 ]; then
  [ "$built_host:$built_port $built_email" = "$server_host:$server_port $support_email" ] ||
    fail "the build took $built_host:$built_port and $built_email, not $server_host:$server_port and $support_email"
fi
[ -z "$runtime_signer" ] || [ "$built_signer" = "$runtime_signer" ] ||
  fail "the build took the runtime signer \"$built_signer\", not \"$runtime_signer\""

# ---- the shipped program --------------------------------------------------
# Every player downloads it: it goes without its symbols, which stay in OUT
# for the publisher, named in the program's debug link (with their CRC) so
# that a debugger finds them beside it. Stripped before signing: the
# signature covers the program as shipped.
objcopy=$(sed -n 's/^CMAKE_OBJCOPY:FILEPATH=//p' "$build_dir/win32/CMakeCache.txt")
[ -n "$objcopy" ] && [ -x "$objcopy" ] ||
  fail "the Win32 build names no objcopy (CMAKE_OBJCOPY in $build_dir/win32/CMakeCache.txt): cannot strip netupdate.exe"
symbols=$stage/$symbols_name
stripped=$work/netupdate.exe
"$objcopy" --only-keep-debug -- "$exe" "$symbols" >>"$log" 2>&1 &&
  "$objcopy" --strip-all --add-gnu-debuglink="$symbols" -- "$exe" "$stripped" >>"$log" 2>&1 ||
  { tail -n 5 "$log" >&2; fail "$objcopy could not strip $exe"; }
chmod 644 -- "$symbols" "$stripped"

if [ $unsigned -eq 1 ]; then
  cp -- "$stripped" "$stage/netupdate.exe"
  echo "$me: WARNING: netupdate.exe is NOT signed; Windows will name its publisher \"Unknown publisher\"" >&2
else
  echo "$me: signing netupdate.exe with $signer as $subject"
  "sign_with_$signer" "$stripped" "$stage/netupdate.exe"
  verify "$stage/netupdate.exe"
fi

# ---- the release ----------------------------------------------------------
(cd "$stage" && find . -type f ! -path ./SHA256SUMS ! -path "./$symbols_name" -printf '%P\0' | LC_ALL=C sort -z |
  xargs -0 sha256sum --) > "$stage/SHA256SUMS"

# Swaps two folders in one step (renameat2 with RENAME_EXCHANGE, through
# python3's ctypes), so that OUT is never missing. False where the system or
# the file system has no such step.
exchange() {
  command -v python3 >/dev/null 2>&1 || return 1
  python3 - "$1" "$2" 2>/dev/null <<'PY'
import ctypes, os, sys
a, b = (os.fsencode(p) for p in sys.argv[1:3])
try:
    renameat2 = ctypes.CDLL(None, use_errno=True).renameat2
except (AttributeError, OSError):
    sys.exit(1)
renameat2.argtypes = [ctypes.c_int, ctypes.c_char_p, ctypes.c_int, ctypes.c_char_p, ctypes.c_uint]
AT_FDCWD, RENAME_EXCHANGE = -100, 2
if renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE) != 0:
    sys.exit(1)
for folder in {os.path.dirname(a), os.path.dirname(b)}:
    fd = os.open(folder, os.O_RDONLY)
    os.fsync(fd)
    os.close(fd)
PY
}

check_out  # again: the build took a while, and OUT may have changed
if [ ! -e "$out" ] && [ ! -L "$out" ]; then
  mv -T -- "$stage" "$out" || fail "cannot move the release into $out"
else
  # Whether the swap happened is read off OUT itself, not off the helper's
  # exit code, which a signal can take between the swap and its end.
  new_release=$(stat -c '%d:%i' -- "$stage")
  exchange "$stage" "$out" || true
  if [ "$(stat -c '%d:%i' -- "$out" 2>/dev/null)" != "$new_release" ]; then
    # Two renames; the clean-up puts the previous release back if a signal
    # comes between them.
    mv -T -- "$out" "$aside" || fail "cannot move the previous release $out aside"
    if ! mv -T -- "$stage" "$out"; then
      mv -T -- "$aside" "$out" || true
      fail "cannot move the release into $out"
    fi
  fi
fi

files=$(wc -l < "$out/SHA256SUMS")
url="http://$built_host"
[ "$built_port" = 80 ] || url+=":$built_port"
placeholder=""
[ $placeholder_server -eq 0 ] || placeholder=" (PLACEHOLDERS, for tests)"
echo "$me: netupdate.exe asks the update server $built_host, port $built_port ($url/vrn/netup.php)$placeholder"
echo "$me: netupdate.exe names the support address $built_email$placeholder"
echo "$me: netupdate.exe names $built_download as where the current updater is, should it be out of date"
[ -z "$runtime" ] || echo "$me: netupdate.exe runs a DirectX setup program signed by \"$built_signer\" only"
if [ $unsigned -eq 1 ]; then
  echo "$me: release in $out ($files files): netupdate.exe UNSIGNED; its symbols in $symbols_name"
else
  ts="not time-stamped"
  [ -z "$timestamp" ] || ts="time-stamped by $timestamp"
  echo "$me: release in $out ($files files): netupdate.exe signed by $subject, signature verified, $ts; its symbols in $symbols_name"
fi
