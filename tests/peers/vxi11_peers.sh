#!/usr/bin/env bash
# harkopix-scope's VXI-11 server against two clients we did not write, pyvisa-py and liblxi,
# and our own back end (given a URI, then the VISA resource string pyvisa-py is given), all
# finding the server through the portmapper on port 111: each stores the same hardcopy as the
# in-process simulated scope. Then the portmapper faults as our back end reports them.
#
#   vxi11_peers.sh HARKOPIX-SCOPE HARKOPIX-CAPTURE LXI-CAPTURE PYVISA-CAPTURE.PY
set -uo pipefail

SCOPE=$1 CAPTURE=$2 LXI_CAPTURE=$3 PYVISA_CAPTURE=$4
here=$(dirname "$0")
source "$here/portmapper.sh"

work=$(mktemp -d /tmp/harkopix-peers-XXXXXX)
SCOPE_PID=
cleanup() {
  stop_scope
  portmapper_down
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

portmapper_up
rc=$?
((rc == 0)) || exit "$rc"
echo "portmapper: $PM_MODE"

SETUP="LONGFORM ON;COPY PRINTER:BITMAP;BITMAP PORT:GPIB;BITMAP DATAFORMAT:TIFF;RQS ON;SRQMASK USER:OFF;BITM DIR:VERT;BITM FORM:SCREEN"
SIZE=3000017

HARKOPIX_GPIB="sim?size=$SIZE" "$CAPTURE" 5 "$work/sim.tif" "$SETUP" >/dev/null ||
  { echo "the in-process capture failed" >&2; exit 1; }

start_scope "$work/scope.out" --vxi11=0 "${PM_SCOPE_ARGS[@]}" "size=$SIZE" || exit 1
cat "$work/scope.out"

# Ours, through the portmapper.
if HARKOPIX_GPIB=vxi11://127.0.0.1/gpib0 "$CAPTURE" 5 "$work/ours.tif" "$SETUP" >"$work/ours.out" 2>&1; then
  cmp -s "$work/sim.tif" "$work/ours.tif" || fail "our back end stored other bytes"
else
  fail "our back end: $(cat "$work/ours.out")"
fi

# Ours again, given the resource string pyvisa-py is given below.
if HARKOPIX_GPIB=TCPIP0::127.0.0.1::gpib0,5::INSTR "$CAPTURE" 5 "$work/visa.tif" "$SETUP" >"$work/visa.out" 2>&1; then
  cmp -s "$work/sim.tif" "$work/visa.tif" || fail "our back end stored other bytes through TCPIP0::127.0.0.1::gpib0,5::INSTR"
else
  fail "our back end through TCPIP0::127.0.0.1::gpib0,5::INSTR: $(cat "$work/visa.out")"
fi

# pyvisa-py.
if /usr/bin/python3 "$PYVISA_CAPTURE" 127.0.0.1 gpib0,5 "$work/pyvisa.tif" "$SETUP" >"$work/pyvisa.out" 2>&1; then
  grep -q "^ID TEK/11801B," "$work/pyvisa.out" || fail "pyvisa-py: no identification: $(head -1 "$work/pyvisa.out")"
  cmp -s "$work/sim.tif" "$work/pyvisa.tif" || fail "pyvisa-py received other bytes"
else
  fail "pyvisa-py: $(tail -3 "$work/pyvisa.out")"
fi

# liblxi.
if [[ ! -x $LXI_CAPTURE ]]; then
  fail "lxi-capture was not built (liblxi-dev missing? see tools/install-deps)"
elif "$LXI_CAPTURE" 127.0.0.1 gpib0,5 "$work/lxi.tif" "$SETUP" >"$work/lxi.out" 2>&1; then
  grep -q "^ID TEK/11801B," "$work/lxi.out" || fail "liblxi: no identification: $(head -1 "$work/lxi.out")"
  cmp -s "$work/sim.tif" "$work/lxi.tif" || fail "liblxi received other bytes"
else
  fail "liblxi: $(cat "$work/lxi.out")"
fi

# With the server gone, a portmapper that runs on has no entry; one that went with it (or
# one we stop) does not answer.
stop_scope
expect_cause() {
  local cause=$1
  if HARKOPIX_GPIB=vxi11://127.0.0.1/gpib0 "$CAPTURE" 5 "$work/none.tif" >"$work/none.out" 2>&1; then
    fail "a capture without a server succeeded"
  elif ! grep -qF "$cause" "$work/none.out"; then
    fail "expected \"$cause\", got: $(cat "$work/none.out")"
  fi
  [[ ! -e $work/none.tif ]] || fail "a file was left without a server"
}
case $PM_MODE in
  system)
    expect_cause "vxi11://127.0.0.1/gpib0: the portmapper at 127.0.0.1 knows no VXI-11 server"
    ;;
  rpcbind)
    expect_cause "vxi11://127.0.0.1/gpib0: the portmapper at 127.0.0.1 knows no VXI-11 server"
    portmapper_down
    expect_cause "vxi11://127.0.0.1/gpib0: the portmapper at 127.0.0.1 did not answer (connection refused)"
    ;;
  own)
    expect_cause "vxi11://127.0.0.1/gpib0: the portmapper at 127.0.0.1 did not answer (connection refused)"
    ;;
esac

if ((failures > 0)) && [[ -s $work/scope.out.err ]]; then
  echo "harkopix-scope said:" >&2
  cat "$work/scope.out.err" >&2
fi
((failures == 0)) && echo "all peers agree"
exit $((failures > 0))
