#!/usr/bin/env bash
# The update benchmark, in one command: sets the machine up, builds what it needs, makes the
# archives (once, cached in build/bench-data) and measures. Prints the table and writes it to
# build/bench/results.md.
#
#   bench/run.sh [--runs N] [--only host|wine] [--archives ABC] [--baseline ROOT]
#
# --baseline ROOT: another checkout (main before a change, say) whose build/bench and build/win64
# programs are built; they run in the same rounds, side by side with ours.
#
# Host: our extractor (ApplyUpdateArchive natively on Linux, through the Win32 model) against
# unzip and bsdtar. Wine: the whole launch path (Fennowick.exe with the archive staged as
# temp\update.zip) against write_floor.exe, which writes the same files from memory with the
# same calls. Runs at most two jobs at a time. Build output goes to build/logs/; a failed build shows
# the end of its log and stops the benchmark.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"

bash tools/bootstrap.sh

log() { printf '[bench] %s\n' "$*" >&2; }
source tools/build-preset.sh

log "building the host extractor (preset bench: Release, no sanitizers)"
build_preset bench build/logs/bench-build.log extract_bench || { log "build failed"; exit 1; }

log "building Fennowick.exe, the stand-in kivo.exe, write_floor.exe and probe.exe (preset win64)"
build_preset win64 build/logs/bench-win64-build.log Fennowick kivo write_floor probe || { log "build failed"; exit 1; }

log "building the no-flush preload for Wine (build/bench/no_flush.so)"
mkdir -p build/bench
cc -O2 -shared -fPIC -o build/bench/no_flush.so bench/no_flush.c

log "making the archives with Info-ZIP zip (cached in build/bench-data)"
python3 bench/make_archives.py build/bench-data

exec python3 bench/bench.py "$@"
