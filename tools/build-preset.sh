# Sourced by the scripts that build a CMake preset (tools/test-all.sh, tools/demo.sh,
# tools/fuzz.sh, bench/run.sh): the one way to configure and build a preset with its output in a
# log, and to show the end of that log when the build fails.
#
#   build_preset <preset> <log file> [target...]
#
# Configures the preset and builds the targets (all of them when none is named), the output of
# both steps in the log file. Returns 0 when both succeed; otherwise shows the log's last lines on
# standard error and returns 1.

build_preset() {
    local preset="$1" log="$2"
    shift 2
    local targets=()
    [[ $# -eq 0 ]] || targets=(--target "$@")
    mkdir -p "$(dirname "$log")"
    if { cmake --preset "$preset" && cmake --build --preset "$preset" "${targets[@]}"; } >"$log" 2>&1; then
        return 0
    fi
    tail -n 60 "$log" >&2
    return 1
}
