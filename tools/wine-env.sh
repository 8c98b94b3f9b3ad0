# Sourced by every script that starts Wine: the Wine of this project and what each call of it
# needs. Sets WINE, WINESERVER, FW_WOW64_DIR and FW_WOW64_STAMP; exports WINEARCH and WINEDLLPATH.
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
