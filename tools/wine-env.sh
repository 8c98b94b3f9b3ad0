# The one place that says which Wine this project runs and what each call of it needs. Sourced by
# every script that starts Wine: sets WINE, WINESERVER, FW_WOW64_DIR and FW_WOW64_STAMP; exports
# WINEARCH, WINEDLLPATH, WINEDLLOVERRIDES and WINEDEBUG (-all unless the caller chose otherwise).
# Run as a program (tests/e2e/harness.py does), it prints the settings every Wine call of the
# project shares, as NAME=value lines.
#
# The shipped launcher is a 32-bit program. Debian's wine64 runs 32-bit Windows programs in its
# WoW64 mode once it finds Wine's 32-bit Windows DLLs, which tools/bootstrap.sh unpacks into
# build/wow64 (FW_WOW64_STAMP names the libwine:i386 version unpacked there). Every call of a
# prefix needs WINEDLLPATH, from the call that makes the prefix on: without it a 32-bit program
# does nothing at all and wine64 still exits 0.

WINE=/usr/lib/wine/wine64
WINESERVER=/usr/lib/wine/wineserver
FW_WOW64_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build/wow64"
FW_WOW64_STAMP="$FW_WOW64_DIR/.unpacked"

export WINEARCH=win64
export WINEDLLPATH="$FW_WOW64_DIR/dlls"
# No Mono or Gecko installer: wineboot never opens their dialog, and needs no display.
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEDEBUG="${WINEDEBUG:--all}"

if [[ "${BASH_SOURCE[0]}" == "$0" ]]; then
    for name in WINE WINESERVER WINEARCH WINEDLLPATH WINEDLLOVERRIDES; do
        printf '%s=%s\n' "$name" "${!name}"
    done
fi
