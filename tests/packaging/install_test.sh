#!/usr/bin/env bash
# Builds and installs the runtime as a port developer does, in a fresh build
# tree configured with VESK_BUILD_TESTS=OFF and GoogleTest and Google
# Benchmark made unfindable (so the configure fails should anything still ask
# for them), installs it stripped into a prefix that is no system one, and
# builds a port against it the two ways port developers do: with CMake's
# find_package, and with pkg-config and a plain compiler. Each demo host
# then runs the examples with the installed library, found through the
# run path its build gave it: no LD_LIBRARY_PATH is set.
#
#   install_test.sh SOURCE_DIR SCRATCH_DIR EXAMPLES_DIR PLUGIN_SOURCE GENERATOR VERSION [COMPILER_LAUNCHER]
#
# The nested build goes under SCRATCH_DIR (in the calling build tree), where
# a compiler cache finds the objects it already holds.
set -euo pipefail
source=$1 scratch=$2 examples=$3 plugin_source=$4 generator=$5 version=$6 launcher=${7:-}
mkdir -p "$scratch"
work=$(mktemp -d "$scratch/install-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
unset LD_LIBRARY_PATH

echo "== configure with VESK_BUILD_TESTS=OFF, build and install --strip"
launch=()
if [ -n "$launcher" ]; then
    launch=(-DCMAKE_C_COMPILER_LAUNCHER="$launcher" -DCMAKE_CXX_COMPILER_LAUNCHER="$launcher")
fi
cmake -S "$source" -B "$work/build" -G "$generator" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESK_BUILD_TESTS=OFF \
    -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON "${launch[@]}" >/dev/null
cmake --build "$work/build" --target vesk_runtime >/dev/null
cmake --install "$work/build" --prefix "$prefix" --strip >/dev/null
library=$(find "$prefix" -name 'libvesk_runtime.so.*' -type f -print -quit)
libdir=$(dirname "$library")
if readelf -S "$library" | grep -q '\.debug_info'; then
    echo "FAIL: $library was installed with its debug information"
    exit 1
fi
if [ -e "$work/build/tests" ] || [ -e "$work/build/bench" ]; then
    echo "FAIL: VESK_BUILD_TESTS=OFF still configured the tests or the benchmarks"
    exit 1
fi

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

echo "== pkg-config vesk_runtime, with the run path docs/port.md gives"
export PKG_CONFIG_PATH=$libdir/pkgconfig
test "$(pkg-config --modversion vesk_runtime)" = "$version"
# shellcheck disable=SC2046 # the flags are words
cc -std=c11 "$source/demo/demo_host.c" $(pkg-config --cflags --libs vesk_runtime) \
    -Wl,-rpath,"$(pkg-config --variable=libdir vesk_runtime)" -lm -o "$work/demo_pc"
runs_the_examples "$work/demo_pc"

echo "1 passed, 0 failed"
