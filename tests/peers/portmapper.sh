# Sourced by the scripts that need a portmapper on 127.0.0.1:111 for VXI-11 clients we did not
# write (pyvisa-py, liblxi), which ask port 111 and nothing else.
#
# portmapper_up takes a machine-wide lock (held until the script ends) and sets PM_MODE to
#   system  a portmapper already listens (the system's rpcbind): servers register with it
#   rpcbind none listened; we are root and started Debian's rpcbind ourselves (PM_PID)
#   own     none listened and no rpcbind is installed; we are root: harkopix-scope answers
#           look-ups itself
# Pass "${PM_SCOPE_ARGS[@]}" to harkopix-scope: it registers with the portmapper (and refuses
# to start when another server is registered there) or answers look-ups itself.
# and returns 77 (the skip code) when none of these is possible. portmapper_down stops what
# portmapper_up started.

PM_MODE=
PM_PID=
PM_SCOPE_ARGS=()

port111_listens() { (exec 3<>/dev/tcp/127.0.0.1/111) 2>/dev/null; }
local_socket_listens() {
  /usr/bin/python3 -c 'import socket, sys
s = socket.socket(socket.AF_UNIX)
sys.exit(s.connect_ex("/run/rpcbind.sock"))' 2>/dev/null
}

portmapper_up() {
  # Port 111 and its registrations are one per machine: test runs in other build trees
  # (ctest's RESOURCE_LOCK only keeps one run's tests apart) wait for each other here. The
  # lock is on the /tmp directory itself, so that no lock file is left behind.
  exec {PM_LOCK_FD}</tmp
  if ! flock -w 300 "$PM_LOCK_FD"; then
    echo "another run kept the portmapper lock for 300 s" >&2
    return 1
  fi
  if port111_listens; then
    PM_MODE=system
    PM_SCOPE_ARGS=(--rpcbind)
    return 0
  fi
  if [[ $(id -u) -ne 0 ]]; then
    echo "no portmapper on port 111, and only root may start one" >&2
    return 77
  fi
  local rpcbind
  rpcbind=$(command -v rpcbind || true)
  [[ -z $rpcbind && -x /usr/sbin/rpcbind ]] && rpcbind=/usr/sbin/rpcbind
  [[ -z $rpcbind && -x /sbin/rpcbind ]] && rpcbind=/sbin/rpcbind
  if [[ -n $rpcbind ]]; then
    "$rpcbind" -f </dev/null >/dev/null 2>&1 &
    PM_PID=$!
    local i
    for ((i = 0; i < 100; i++)); do
      # Registrations go through its local socket, look-ups through port 111: both ready.
      if port111_listens && local_socket_listens; then
        PM_MODE=rpcbind
        PM_SCOPE_ARGS=(--rpcbind)
        return 0
      fi
      kill -0 "$PM_PID" 2>/dev/null || break
      sleep 0.05
    done
    echo "rpcbind did not start; answering look-ups in harkopix-scope instead" >&2
    kill "$PM_PID" 2>/dev/null; wait "$PM_PID" 2>/dev/null
    PM_PID=
  fi
  PM_MODE=own
  PM_SCOPE_ARGS=(--portmap=111)
}

portmapper_down() {
  if [[ -n $PM_PID ]]; then
    kill "$PM_PID" 2>/dev/null
    wait "$PM_PID" 2>/dev/null
    PM_PID=
  fi
}

# start_scope OUTFILE ARGS...: starts harkopix-scope ($SCOPE) in the background, sets
# SCOPE_PID and waits for its "ready" line.
start_scope() {
  local out=$1
  shift
  "$SCOPE" "$@" >"$out" 2>"$out.err" </dev/null &
  SCOPE_PID=$!
  local i
  for ((i = 0; i < 200; i++)); do
    grep -qx ready "$out" 2>/dev/null && return 0
    kill -0 "$SCOPE_PID" 2>/dev/null || break
    sleep 0.05
  done
  echo "harkopix-scope did not become ready" >&2
  return 1
}

stop_scope() {
  if [[ -n ${SCOPE_PID:-} ]]; then
    kill "$SCOPE_PID" 2>/dev/null
    wait "$SCOPE_PID" 2>/dev/null
    SCOPE_PID=
  fi
}
