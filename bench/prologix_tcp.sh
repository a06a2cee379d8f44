#!/bin/sh
# Captures a 64 MiB hardcopy from harkopix-scope over Prologix TCP and compares the rate with a
# plain loopback socket copy. Usage: bench/prologix_tcp.sh [BYTES [URI_OPTIONS]]
set -e
cd "$(dirname "$0")/.."
cmake -S . -B build >/dev/null
cmake --build build --target prologix_tcp_bench -j8 >/dev/null
exec build/bench/prologix_tcp_bench "$@"
