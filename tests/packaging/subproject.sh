#!/usr/bin/env bash
# The client as a subproject of a consumer, with FetchContent and with
# add_subdirectory, Boost and GoogleTest kept from being found: only the
# client is configured and built, the consumer's cache gets no build type
# and no option without the project's prefix, and the consumer runs
# against a local HTTPS server. The client is linked in statically unless
# the consumer builds shared libraries; add_subdirectory here does, and
# installs the client with its own install (TANDREL_INSTALL).
# Usage: subproject.sh SOURCE CONSUMER_SOURCE
set -euo pipefail
source=$1 consumer=$2
work=$(mktemp -d)
# shellcheck source=consumer-run.sh
source "$(dirname "${BASH_SOURCE[0]}")/consumer-run.sh"
trap 'stop_standins; rm -rf "$work"' EXIT
start_local_server
expected=$(expected_output)

fail() { echo "subproject: $*" >&2; exit 1; }

for way in FetchContent add_subdirectory; do
    build=$work/$way
    shared=OFF loads_wanted=0
    [ $way = FetchContent ] || { shared=ON loads_wanted=1; }
    cmake -S "$consumer" -B "$build" -DTANDREL_CONSUME=$way -DTANDREL_SOURCE="$source" -DBUILD_SHARED_LIBS=$shared \
        -DTANDREL_INSTALL=$shared -DCMAKE_DISABLE_FIND_PACKAGE_Boost=ON -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
        >"$work/$way.log" 2>&1 || fail "$way: the consumer does not configure: $(cat "$work/$way.log")"
    ! grep -E '^CMAKE_BUILD_TYPE:[A-Z]+=.+|^[A-Za-z0-9_]+:BOOL=' "$build/CMakeCache.txt" | grep -vE '^(TANDREL|CMAKE|FETCHCONTENT)_' ||
        fail "$way: the subproject set the lines above in the consumer's cache"
    targets=$(cmake --build "$build" --target help)
    ! grep -qE 'signature-check|vpn-client|network-tests|example-|client-benchmark' <<<"$targets" ||
        fail "$way: more than the client is configured: $targets"
    cmake --build "$build" -j"$(nproc)" >>"$work/$way.log" 2>&1 || fail "$way: the build failed: $(cat "$work/$way.log")"
    loads=$(ldd "$build/consumer" | grep -c libtandrel || true)
    [ "$loads" = $loads_wanted ] ||
        fail "$way: with BUILD_SHARED_LIBS=$shared the consumer loads libtandrel.so $loads times"
    printed=$("$build/consumer" "$local_server_url")
    [ "$printed" = "$expected" ] || fail "$way: the consumer printed: $printed"
    echo "subproject: $way builds the client alone and the consumer runs"
done

# The client alone installs from the consumer's build: library, headers, packages.
prefix=$work/prefix
cmake --install "$work/add_subdirectory" --prefix "$prefix" >"$work/install.log" 2>&1 ||
    fail "the consumer's install failed: $(cat "$work/install.log")"
installed=$(cd "$prefix" && find . -type f -o -type l | sort)
for file in "lib/libtandrel.so.$client_major" include/tandrel/network/Version.h lib/cmake/tandrel/tandrelConfig.cmake \
    lib/pkgconfig/tandrel.pc; do
    grep -qx "\./$file" <<<"$installed" || fail "the consumer's install lacks $file: $installed"
done
! grep -q signature-check <<<"$installed" || fail "the consumer's install holds the tool: $installed"
echo "subproject: the consumer's install puts the client alone in its prefix"
