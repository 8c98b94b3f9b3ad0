#!/usr/bin/env bash
# Signs the launcher with Authenticode (osslsigncode, which tools/bootstrap.sh installs): a SHA-256
# digest, "Fennowick" as the program name that the elevation prompt shows, and an RFC 3161 time
# stamp when a time-stamp server is named, so that the signature outlives the certificate.
#
#   tools/sign.sh [IN [OUT]]    IN defaults to build/win32/Fennowick.exe, OUT to IN (replaced
#                               only once the signing has succeeded); a signature already on IN
#                               is replaced
#
# The certificate and key come from files named by the environment, never from the repository:
#   FW_SIGN_PKCS12               a PKCS#12 file (.p12, .pfx) holding the certificate chain and key
#   FW_SIGN_CERT, FW_SIGN_KEY    or a certificate chain (PEM or DER) and its private key
#   FW_SIGN_PASSWORD             the password of the PKCS#12 file or of the key, if it has one
#   FW_SIGN_TIMESTAMP_URL        an RFC 3161 time-stamp server, e.g. http://timestamp.digicert.com
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

die() { printf '[sign] error: %s\n' "$*" >&2; exit 1; }

in="${1:-$ROOT/build/win32/Fennowick.exe}"
out="${2:-$in}"
[[ -f "$in" ]] || die "$in does not exist (build it: cmake --preset win32 && cmake --build --preset win32)"
command -v osslsigncode >/dev/null || die "osslsigncode is missing (bash tools/bootstrap.sh installs it)"

# Key material inside the checkout must be where git ignores it (build/, dist/): anywhere else a
# careless `git add` would publish it.
check_key_file() {
    local variable="$1" path="$2" real
    [[ -f "$path" && -r "$path" ]] || die "$variable=$path is not a readable file"
    real="$(realpath "$path")"
    if [[ "$real" == "$ROOT"/* ]] && ! git -C "$ROOT" check-ignore -q "$real"; then
        die "$variable=$path lies in the repository; keep certificates and keys outside it"
    fi
}

credentials=()
if [[ -n "${FW_SIGN_PKCS12:-}" ]]; then
    [[ -z "${FW_SIGN_CERT:-}${FW_SIGN_KEY:-}" ]] || die "set FW_SIGN_PKCS12 or FW_SIGN_CERT and FW_SIGN_KEY, not both"
    check_key_file FW_SIGN_PKCS12 "$FW_SIGN_PKCS12"
    credentials=(-pkcs12 "$FW_SIGN_PKCS12")
elif [[ -n "${FW_SIGN_CERT:-}" || -n "${FW_SIGN_KEY:-}" ]]; then
    [[ -n "${FW_SIGN_CERT:-}" && -n "${FW_SIGN_KEY:-}" ]] || die "FW_SIGN_CERT and FW_SIGN_KEY go together"
    check_key_file FW_SIGN_CERT "$FW_SIGN_CERT"
    check_key_file FW_SIGN_KEY "$FW_SIGN_KEY"
    credentials=(-certs "$FW_SIGN_CERT" -key "$FW_SIGN_KEY")
else
    die "no certificate: set FW_SIGN_PKCS12, or FW_SIGN_CERT and FW_SIGN_KEY"
fi

# The password goes through a pipe, never onto a command line that other users can read.
password=()
if [[ -n "${FW_SIGN_PASSWORD:-}" ]]; then
    exec 3< <(printf '%s' "$FW_SIGN_PASSWORD")
    password=(-readpass /dev/fd/3)
fi

timestamp=()
if [[ -n "${FW_SIGN_TIMESTAMP_URL:-}" ]]; then
    timestamp=(-ts "$FW_SIGN_TIMESTAMP_URL")
else
    printf '[sign] no FW_SIGN_TIMESTAMP_URL: the signature carries no time stamp and ends with the certificate\n' >&2
fi

partial="$(dirname "$out")/.$(basename "$out").signing"
trap 'rm -f "$partial"' EXIT
osslsigncode sign -h sha256 -n Fennowick "${credentials[@]}" "${password[@]}" "${timestamp[@]}" \
    -in "$in" -out "$partial" >&2 || die "osslsigncode could not sign $in"
mv -f "$partial" "$out"
printf '[sign] signed %s\n' "$out" >&2
