#!/usr/bin/env bash
# Creates a quiet 64-bit Wine prefix that runs 32-bit programs too, if it is not
# there yet, and proves that a 32-bit program runs in it.
# Usage: tools/wine-prefix.sh <prefix-dir>
#
# The Mono and Gecko installers are disabled (tools/wine-env.sh), so wineboot
# never opens a dialog and needs no display. Concurrent callers (ctest -j) wait
# on a lock, so the prefix is created once. A prefix made without Wine's 32-bit
# DLLs (tools/wine-env.sh), or with others than those unpacked now, is made anew.
set -euo pipefail

if [[ $# -ne 1 || -z "$1" ]]; then
    echo "usage: $0 <prefix-dir>" >&2
    exit 2
fi

source "$(dirname "${BASH_SOURCE[0]}")/wine-env.sh"
if [[ ! -x "$WINE" ]]; then
    echo "$0: $WINE not found; run tools/bootstrap.sh as root" >&2
    exit 1
fi
if [[ ! -f "$FW_WOW64_STAMP" ]]; then
    echo "$0: Wine's 32-bit Windows DLLs are missing in $FW_WOW64_DIR; run tools/bootstrap.sh as root" >&2
    exit 1
fi

mkdir -p "$(dirname "$1")"
prefix="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
# Written after wineserver has saved the registry (system.reg alone can show up
# while wineboot is still running); says which 32-bit DLLs the prefix was made with.
ready="$prefix/.prefix-ready"
made_with="WINEDLLPATH=$WINEDLLPATH $(cat "$FW_WOW64_STAMP")"

[[ "$(cat "$ready" 2>/dev/null)" == "$made_with" ]] && exit 0

exec 9>"$prefix.lock"
flock 9
[[ "$(cat "$ready" 2>/dev/null)" == "$made_with" ]] && exit 0

export WINEPREFIX="$prefix"
if [[ -e "$prefix" ]]; then
    # Leftovers of an interrupted wineboot and prefixes made otherwise are thrown
    # away, after their programs; anything that is not a Wine prefix is left alone.
    if [[ -d "$prefix/drive_c" ]] && "$WINESERVER" -k0 2>/dev/null; then
        "$WINESERVER" -k 2>/dev/null 9>&- || true
        "$WINESERVER" -w 2>/dev/null 9>&- || true
    fi
    if [[ -d "$prefix/drive_c" || -z "$(ls -A "$prefix" 2>/dev/null)" ]]; then
        rm -rf "$prefix"
    else
        echo "$0: $prefix exists and is not a Wine prefix" >&2
        exit 1
    fi
fi

# wineboot needs no window; keeps it off any Xvfb that tests may be using.
unset DISPLAY

# 9>&-: the lock must not live on in the server and its processes.
"$WINE" wineboot -i >/dev/null 2>&1 9>&- || true
# A 32-bit process under WoW64 sees the architecture x86 and, beside it, AMD64.
# Without working 32-bit DLLs wine64 prints nothing and still exits 0, so the
# check is what the program printed.
seen="$("$WINE" 'C:\windows\syswow64\cmd.exe' /c 'echo %PROCESSOR_ARCHITECTURE% %PROCESSOR_ARCHITEW6432%' \
        </dev/null 2>/dev/null 9>&- | tr -d '\r')" || true
"$WINESERVER" -w 9>&-

if [[ ! -f "$prefix/system.reg" ]]; then
    echo "$0: wineboot did not create $prefix" >&2
    exit 1
fi
if [[ "$seen" != "x86 AMD64" ]]; then
    echo "$0: a 32-bit program did not run in $prefix (it printed '${seen}', expected 'x86 AMD64');" \
         "Wine's 32-bit DLLs in $WINEDLLPATH do not work: delete $FW_WOW64_DIR and run tools/bootstrap.sh" >&2
    exit 1
fi
printf '%s\n' "$made_with" >"$ready"
