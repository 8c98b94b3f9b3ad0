#!/usr/bin/env bash
# The release in one command: builds the shipped launcher (preset win32) and makes
# dist/Fennowick-<version>-win32.zip and the debug file beside it (tools/make_dist.py). Signed when
# the environment names a certificate (tools/sign.sh says how), unsigned otherwise.
set -euo pipefail

# The build signs from a folder of its own: relative names are taken from where this was started.
for name in FW_SIGN_PKCS12 FW_SIGN_CERT FW_SIGN_KEY; do
    if [[ -n "${!name:-}" ]]; then
        export "$name=$(realpath -m -- "${!name}")"
    fi
done

cd "$(dirname "${BASH_SOURCE[0]}")/.."
cmake --preset win32 >/dev/null
cmake --build --preset win32 --target dist
