#!/usr/bin/env bash
# Installs the built runtime into a fresh prefix and builds a port against
# it the two ways port developers do: with CMake's find_package, and with
# pkg-config and a plain compiler. Each demo host then runs the examples
# with the installed library (the build tree's is on no search path).
#
#   install_test.sh BUILD_DIR SOURCE_DIR EXAMPLES_DIR PLUGIN_SOURCE GENERATOR VERSION
set -euo pipefail
build=$1 source=$2 examples=$3 plugin_source=$4 generator=$5 version=$6
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(dirname "$(find "$prefix" -name 'libvesk_runtime.so' -print -quit)")

# The demo must get through the examples without an error line.
runs_the_examples() {
    local output
    output=$("$@" "$examples" 2>&1) || { echo "$output"; echo "FAIL: $* exited with an error"; return 1; }
    if ! grep -q '^== unload' <<<"$output" || grep -q '\[error\]\|failed (' <<<"$output"; then
        echo "$output"
        echo "FAIL: $* did not run the examples cleanly"
        return 1
    fi
}

echo "== find_package(vesk_runtime)"
cmake -S "$source/tests/packaging/consumer" -B "$work/cmake" -G "$generator" -DCMAKE_PREFIX_PATH="$prefix" \
    -DDEMO_SOURCE="$source/demo/demo_host.c" -DPLUGIN_SOURCE="$plugin_source" >/dev/null
cmake --build "$work/cmake" >/dev/null
test -f "$work/cmake/half_damage.so"
runs_the_examples "$work/cmake/demo_host"

echo "== pkg-config vesk_runtime"
export PKG_CONFIG_PATH=$libdir/pkgconfig
test "$(pkg-config --modversion vesk_runtime)" = "$version"
# shellcheck disable=SC2046 # the flags are words
cc -std=c11 $(pkg-config --cflags vesk_runtime) "$source/demo/demo_host.c" -o "$work/demo_pc" $(pkg-config --libs vesk_runtime) -lm
LD_LIBRARY_PATH=$libdir runs_the_examples "$work/demo_pc"

echo "1 passed, 0 failed"
