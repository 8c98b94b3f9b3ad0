#!/usr/bin/env bash
# Remakes the seed archives of tests/fuzz/corpus/update_archive: small archives of one tree made by
# the tools people use (Info-ZIP zip, bsdtar, 7z, Python's zipfile), from the maker of the test
# fixtures (tests/fixtures/make_zip_fixtures.py --seeds), and the hand-built ones of
# seed_archives.cpp (built by the fuzz preset). The configuration and command-line seeds are
# written by hand and kept as they are.
#
#   bash tests/fuzz/make_corpus.sh      (after cmake --build --preset fuzz)
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
OUT="$ROOT/tests/fuzz/corpus/update_archive"
GENERATOR="$ROOT/build/fuzz/tests/fuzz/fw_fuzz_seed_archives"
[[ -x "$GENERATOR" ]] || { echo "build the fuzz preset first: $GENERATOR is missing" >&2; exit 1; }

mkdir -p "$OUT"
rm -f "$OUT"/*.zip
python3 "$ROOT/tests/fixtures/make_zip_fixtures.py" --seeds "$OUT"
"$GENERATOR" "$OUT"
ls -l "$OUT"
