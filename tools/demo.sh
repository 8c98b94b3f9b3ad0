#!/usr/bin/env bash
# The demo in one command, on a fresh Debian 12 machine as well (run as root): sets up the machine
# (tools/bootstrap.sh), builds the shipped 32-bit launcher, then runs it under Wine (WoW64) on a
# demo install folder with the stand-in kivo.exe, a ProductConfig.xml, a pending update and a
# desktop shortcut, and prints what happened (tools/demo.py). The demo's Wine prefix is
# build/demo/wineprefix; build output goes to build/logs/.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
source tools/build-preset.sh

say() { printf '[demo] %s\n' "$*"; }

bash tools/bootstrap.sh

# Only what the demo runs; the test programs are left to tools/test-all.sh.
targets=(Fennowick kivo exact_run probe)
say "building win32 (${targets[*]}), log in build/logs/demo-win32.log"
if ! build_preset win32 build/logs/demo-win32.log "${targets[@]}"; then
    say "building win32 failed"
    exit 1
fi
say "built build/win32/Fennowick.exe, the shipped launcher, and the programs that show what it did"
echo

exec python3 tools/demo.py --build-dir build/win32 --work-dir build/demo
