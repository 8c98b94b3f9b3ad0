#!/usr/bin/env bash
# Every test in one command, on a fresh Debian 12 machine as well (run as root): sets up the machine
# (tools/bootstrap.sh), builds the host, win64 and win32 presets and runs their tests:
#   host   unit tests on the project's Win32 model, built with ASan and UBSan, LeakSanitizer on;
#   win64  the portable unit tests on the real API under Wine, the end-to-end scenarios against
#          the x86_64 launcher, and the check of its Fennowick.exe;
#   win32  the same against the shipped 32-bit launcher (under Wine's WoW64 mode), the scenarios
#          that only it can show, the check of the shipped Fennowick.exe (format, manifest, icon,
#          version, imports, hardening, debug link) and the release tests (signing, the archive,
#          two builds compared);
#   fuzz   each libFuzzer target for FUZZ_SECONDS (30 by default; tools/fuzz.sh builds its preset).
# The two Windows presets test at the same time, each in Wine prefixes of its own.
# Each CTest run ends with its own summary; the last lines add up what their JUnit reports
# (build/logs/<preset>-junit.xml) count. The exit code is non-zero when the set-up, a build or a
# test failed. Build output goes to build/logs/.
set -uo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
source tools/build-preset.sh
LOGS="$ROOT/build/logs"
JOBS=2

say() { printf '\n[test-all] %s\n' "$*"; }
elapsed() { local s=$(( SECONDS - $1 )); printf '%dm%02ds' $(( s / 60 )) $(( s % 60 )); }

start=$SECONDS
say "set-up: tools/bootstrap.sh"
if ! bash tools/bootstrap.sh; then
    say "set-up failed"
    exit 1
fi
mkdir -p "$LOGS"
timings=("bootstrap $(elapsed "$start")")

declare -A built
for preset in host win64 win32; do
    t=$SECONDS
    say "building $preset, log in build/logs/$preset-build.log"
    if build_preset "$preset" "$LOGS/$preset-build.log"; then
        built[$preset]=1
    else
        say "building $preset FAILED"
    fi
    timings+=("build $preset $(elapsed "$t")")
done

summaries=()
passed_total=0
failed_total=0
skipped_total=0
status=0

# ctest_run <preset> <jobs>: runs the preset's tests, output into build/logs/<preset>-ctest.log,
# the exit code into <that log>.status and the results into build/logs/<preset>-junit.xml.
ctest_run() {
    local preset="$1" jobs="$2" log="$LOGS/$1-ctest.log" junit="$LOGS/$1-junit.xml"
    # Under Wine and Xvfb a scenario may lose a key press or a window now and then: one more try
    # there, never on the host.
    local repeat=()
    [[ "$preset" == win* ]] && repeat=(--repeat until-pass:2)
    rm -f "$junit"
    ctest --preset "$preset" -j "$jobs" "${repeat[@]}" --output-junit "$junit" >"$log" 2>&1
    echo $? >"$log.status"
}

# junit_counts <report>: "<passed> <failed> <skipped>" as CTest's JUnit report counts its tests
# (a test that timed out is failed; one not run or disabled, skipped); fails without a report.
junit_counts() {
    [[ -s "$1" ]] || return 1
    python3 - "$1" <<'EOF'
import sys
import xml.etree.ElementTree as ElementTree

counts = {'run': 0, 'fail': 0, 'notrun': 0, 'disabled': 0}
for case in ElementTree.parse(sys.argv[1]).getroot().iter('testcase'):
    status = case.get('status')
    counts[status if status in counts else 'fail'] += 1
print(counts['run'], counts['fail'], counts['notrun'] + counts['disabled'])
EOF
}

# count_results <preset>: shows the preset's log and adds what its JUnit report counts to the totals.
count_results() {
    local preset="$1" log="$LOGS/$1-ctest.log"
    cat "$log"
    local result counts passed failed skipped
    result="$(cat "$log.status" 2>/dev/null || echo 1)"
    if counts="$(junit_counts "$LOGS/$preset-junit.xml")"; then
        read -r passed failed skipped <<<"$counts"
        passed_total=$(( passed_total + passed ))
        failed_total=$(( failed_total + failed ))
        skipped_total=$(( skipped_total + skipped ))
        summaries+=("$preset: $passed passed, $failed failed, $skipped skipped")
    else
        summaries+=("$preset: no test report (ctest exit code $result)")
    fi
    [[ $result -eq 0 ]] || status=1
}

if [[ -n "${built[host]:-}" ]]; then
    say "testing host"
    t=$SECONDS
    ctest_run host "$JOBS"
    count_results host
    timings+=("tests host $(elapsed "$t")")
else
    summaries+=("host: not built")
    status=1
fi

# The Windows presets at the same time, one job each: their scenarios run in Wine prefixes of their
# own (build/<preset>/e2e), and without a DISPLAY every scenario starts an Xvfb of its own, so that
# neither answers the other's questions. Their portable tests share build/wineprefix, which needs no
# display either.
t=$SECONDS
windows=()
for preset in win64 win32; do
    if [[ -n "${built[$preset]:-}" ]]; then
        windows+=("$preset")
    else
        summaries+=("$preset: not built")
        status=1
    fi
done
say "testing ${windows[*]} at the same time; each log is shown when both have ended"
for preset in "${windows[@]}"; do
    ( unset DISPLAY; ctest_run "$preset" 1 ) &
done
wait
for preset in "${windows[@]}"; do
    say "tests of $preset (build/logs/$preset-ctest.log)"
    count_results "$preset"
done
timings+=("tests ${windows[*]} $(elapsed "$t")")

# Each fuzz target counts as one test: passed when it ran its time without a finding.
t=$SECONDS
say "fuzzing each target for ${FUZZ_SECONDS:-30} s, logs in build/fuzz/logs/"
bash tools/fuzz.sh "${FUZZ_SECONDS:-30}" 2>&1 | tee "$LOGS/fuzz.log"
[[ ${PIPESTATUS[0]} -eq 0 ]] || status=1
fuzz_passed="$(grep -c '^\[fuzz\] [a-z_]*: ok' "$LOGS/fuzz.log")"
fuzz_failed="$(grep -c '^\[fuzz\] [a-z_]*: FAILED' "$LOGS/fuzz.log")"
passed_total=$(( passed_total + fuzz_passed ))
failed_total=$(( failed_total + fuzz_failed ))
summaries+=("fuzz: $fuzz_passed passed, $fuzz_failed failed")
timings+=("fuzz $(elapsed "$t")")

say "times: $(IFS=';'; echo "${timings[*]}" | sed 's/;/, /g')"
say "$(IFS=';'; echo "${summaries[*]}" | sed 's/;/; /g')"
if [[ $status -ne 0 && $failed_total -eq 0 ]]; then
    say "FAILED (a build or a test run did not complete), $passed_total passed, $skipped_total skipped, total time $(elapsed "$start")"
else
    say "$passed_total passed, $failed_total failed, $skipped_total skipped, total time $(elapsed "$start")"
fi
exit $status
