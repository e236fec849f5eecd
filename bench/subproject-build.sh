#!/usr/bin/env bash
# What a consumer pays to build the client as a subproject: the consumer
# project of the packaging tests, built with the client by FetchContent
# (Boost and GoogleTest kept from being found), beside the client's own
# build (this project with TANDREL_TOOL, _EXAMPLES, _TESTS and _INSTALL
# off), both RelWithDebInfo, configured afresh and built with -j$(nproc),
# ROUNDS alternating rounds (5 by default). Prints each round's build time
# (wall, and CPU of all processes) and the medians of the round ratios.
# Usage: bench/subproject-build.sh [ROUNDS]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
rounds=${1:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
TIMEFORMAT='%R %U %S'

configure() { # SIDE BUILD
    if [ "$1" = own ]; then
        cmake -S "$root" -B "$2" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
            -DTANDREL_TOOL=OFF -DTANDREL_EXAMPLES=OFF -DTANDREL_TESTS=OFF -DTANDREL_INSTALL=OFF
    else
        cmake -S "$root/tests/packaging/consumer" -B "$2" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
            -DTANDREL_CONSUME=FetchContent -DTANDREL_SOURCE="$root" \
            -DCMAKE_DISABLE_FIND_PACKAGE_Boost=ON -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
    fi >/dev/null 2>&1
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-6s %-10s %8s %8s\n' round side wall_s cpu_s
for round in $(seq "$rounds"); do
    for side in own fetch; do
        build=$work/$side$round
        configure $side "$build"
        # bash's time: wall, and user and system CPU of the build's processes.
        { time cmake --build "$build" -j"$(nproc)" >/dev/null; } 2>"$work/time" || { cat "$work/time" >&2; exit 1; }
        read -r wall user sys <"$work/time"
        cpu=$(awk -v u="$user" -v y="$sys" 'BEGIN { print u + y }')
        printf '%-6s %-10s %8.2f %8.2f\n' "$round" $side "$wall" "$cpu"
        [ $side = fetch ] || { own_wall=$wall own_cpu=$cpu; }
        rm -rf "$build"
    done
    awk -v w="$wall" -v c="$cpu" -v ow="$own_wall" -v oc="$own_cpu" 'BEGIN { print w / ow, c / oc }' >>"$work/ratios"
done
printf 'FetchContent consumer / client alone, median of %d rounds: wall %.2f, CPU %.2f\n' "$rounds" \
    "$(cut -d' ' -f1 "$work/ratios" | median)" "$(cut -d' ' -f2 "$work/ratios" | median)"
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
