#!/usr/bin/env bash
# The demo in one command, on a fresh Debian 12 machine as well (run as root): sets up the machine
# (tools/bootstrap.sh), builds the shipped 32-bit launcher, then runs it under Wine (WoW64) on a
# demo install folder with the stand-in kivo.exe, a ProductConfig.xml, a pending update and a
# desktop shortcut, and prints what happened (tools/demo.py). The demo's Wine prefix is
# build/demo/wineprefix; build output goes to build/logs/.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
LOGS="$ROOT/build/logs"

say() { printf '[demo] %s\n' "$*"; }

bash tools/bootstrap.sh
mkdir -p "$LOGS"

# Only what the demo runs; the test programs are left to tools/test-all.sh.
build() {
    local preset="$1"
    shift
    say "building $preset ($*), log in build/logs/demo-$preset.log"
    if ! { cmake --preset "$preset" && cmake --build --preset "$preset" --target "$@"; } \
            >"$LOGS/demo-$preset.log" 2>&1; then
        tail -n 40 "$LOGS/demo-$preset.log"
        say "building $preset failed"
        exit 1
    fi
}
build win32 Fennowick kivo exact_run probe
say "built build/win32/Fennowick.exe, the shipped launcher, and the programs that show what it did"
echo

exec python3 tools/demo.py --build-dir build/win32 --work-dir build/demo
