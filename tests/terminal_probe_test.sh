#!/usr/bin/env bash
# Runs terminal_probe inside tmux, a real terminal, and checks what the pane shows: the start
# where the shell left the cursor, the keys, colours, glyphs for control bytes, the notice for a
# terminal that is too small, and that the terminal mode is the same after the probe as before,
# whether it ended by itself or by a signal.
set -u
probe=$1

command -v tmux >/dev/null || { echo "tmux is not installed: skipped"; exit 77; }

dir=$(mktemp -d)
socket="harkopix-probe-$$-$RANDOM"
cleanup() {
  tmux -L "$socket" kill-server 2>/dev/null
  rm -f "${TMUX_TMPDIR:-/tmp}/tmux-$(id -u)/$socket"
  rm -rf "$dir"
}
trap cleanup EXIT

term=tmux-256color
infocmp "$term" >/dev/null 2>&1 || term=screen
printf 'set -g status off\nset -g remain-on-exit on\nset -g default-terminal %s\n' "$term" \
  >"$dir/tmux.conf"
tm() { tmux -L "$socket" -f "$dir/tmux.conf" "$@"; }

failures=0
fail() {
  echo "FAIL: $*"
  echo "--- pane $session:"
  tm capture-pane -p -t "$session" 2>/dev/null | sed 's/^/| /'
  failures=$((failures + 1))
}

pane() { tm capture-pane -p -t "$session" "$@"; }

# Waits until the pane shows the text (a fixed string), at most 10 s.
wait_for() {
  for _ in $(seq 200); do
    pane -J | grep -qF -- "$1" && return 0
    sleep 0.05
  done
  fail "the pane never showed '$1'"
  return 1
}

wait_file() {
  for _ in $(seq 200); do
    [[ -s $1 ]] && return 0
    sleep 0.05
  done
  fail "no $1"
  return 1
}

# Starts the probe in a new session of the given size, after two lines of shell output. The
# shell shares the probe's process group: a fourth argument "trap" keeps it alive through a
# SIGINT from the terminal.
start() {
  session=$1
  local columns=$2 rows=$3
  local trap=
  [[ ${4-} == trap ]] && trap='trap : INT;'
  rm -f "$dir/$session".*
  tm new-session -d -x "$columns" -y "$rows" -s "$session" \
    "env LC_ALL=C.UTF-8 sh -c '$trap ulimit -c 0; clear; echo shell-line-1; echo shell-line-2;
       stty -g >$dir/$session.before; $probe $dir/$session.pid;
       echo probe-rc=\$? >$dir/$session.rc; stty -g >$dir/$session.after; sleep 30'"
}

same_mode() {
  wait_file "$dir/$session.after" || return
  cmp -s "$dir/$session.before" "$dir/$session.after" ||
    fail "terminal mode changed: $(cat "$dir/$session.before") -> $(cat "$dir/$session.after")"
}

expect_rc() {
  wait_file "$dir/$session.rc" || return
  [[ $(cat "$dir/$session.rc") == "probe-rc=$1" ]] || fail "$(cat "$dir/$session.rc"), want $1"
}

# 1. Start below the shell's lines, keys, drawing, Ctrl-C.
start keys 80 25
wait_for "probe ready at 3,1"
pane | grep -qF shell-line-1 || fail "the start cleared the terminal"
tm send-keys -t keys Left Right Home End IC DC BSpace Tab Enter
tm send-keys -t keys Escape
wait_for "key: escape"
tm send-keys -t keys -l 'é│'
wait_for "key: char 179"
for k in left right home end insert delete backspace tab enter escape "char 130"; do
  pane | grep -qxF "key: $k" || fail "no 'key: $k'"
done
tm send-keys -t keys c
wait_for "HELLO"
styled=$(pane -e)
grep -q $'\e\\[32m\e\\[44mHELLO\\|\e\\[32;44mHELLO' <<<"$styled" || fail "HELLO not green on blue"
grep -q $'\e\\[93m\e\\[41m BRIGHT\\|\e\\[93;41m BRIGHT' <<<"$styled" ||
  fail "BRIGHT not bright yellow on red"
pane | grep -qF 'controls:←• ♪│:end' || fail "control bytes not shown as glyphs"
[[ $(pane | grep -c 'shell-line') == 0 ]] || fail "the clear left shell lines"
tm send-keys -t keys C-c
wait_for "key: break"
expect_rc 0
same_mode
pane | grep -qF "key: break" || fail "the last screen did not stay"

# 2. Ended from outside or on paths that skip the destructor: the mode comes back all the same.
for way in exit terminate; do
  start "$way" 80 25
  wait_for "probe ready"
  tm send-keys -t "$way" c
  wait_for "HELLO"
  tm send-keys -t "$way" "${way:0:1}"
  case $way in
    exit) expect_rc 4 ;;
    terminate) expect_rc 134 ;;
  esac
  same_mode
  pane | grep -qF "status row" || fail "the last screen did not stay"
done
start interrupt 80 25
wait_for "probe ready"
wait_file "$dir/$session.pid" && kill -s INT "$(cat "$dir/$session.pid")"
wait_for "key: break"
expect_rc 0
same_mode
for signal in TERM HUP ABRT; do
  start "sig$signal" 80 25
  wait_for "probe ready"
  wait_file "$dir/$session.pid" || continue
  tm send-keys -t "$session" c
  wait_for "HELLO"
  kill -s "$signal" "$(cat "$dir/$session.pid")"
  case $signal in
    ABRT) expect_rc 134 ;;
    *) expect_rc 3 ;;
  esac
  same_mode
done

# 3. Ctrl-C as SIGINT, as during a transfer: Ctrl-C alone raises it, Ctrl-\ and Ctrl-Z stay
# keys, nothing typed ahead is lost, and afterwards Ctrl-C is a key again.
start breaksig 80 25 trap
wait_for "probe ready"
tty=$(tm display-message -p -t breaksig '#{pane_tty}')
tm send-keys -t breaksig b
wait_for "break signal on"
mode=$(stty -a <"$tty")
for flag in isig noflsh -icanon -echo; do
  grep -qE -- "(^| )$flag( |\$)" <<<"$mode" || fail "break signal mode without $flag: $mode"
done
for char in "intr = ^C;" "quit = <undef>;" "susp = <undef>;"; do
  grep -qF -- "$char" <<<"$mode" || fail "break signal mode without '$char': $mode"
done
tm send-keys -t breaksig x 'C-\' C-z
sleep 0.2
tm send-keys -t breaksig C-c
wait_for "got sigint"
wait_for "break signal off"
wait_for "key: char 120"
[[ $(pane | grep -c "key: other") == 2 ]] || fail "Ctrl-\\ and Ctrl-Z did not come as keys"
stty -a <"$tty" | grep -qE -- "(^| )-isig( |\$)" || fail "the break signal stayed on"
tm send-keys -t breaksig C-c
wait_for "key: break"
expect_rc 0
same_mode

# 4. Too small, then enlarged.
start small 70 20
# Asked to grow first (tmux does not), then the notice, broken at blanks: its rows joined
# with one blank each give the whole text back, so no word was cut.
wait_for "Ctrl-C ends."
notice=$(pane | sed 's/ *$//' | grep -v '^$' | paste -sd' ')
[[ $notice == "The terminal is 70x20; HARKOPIX needs at least 80 columns and 25 rows. Enlarge the window (in tmux, set -g status off gives a pane the status line's row). Ctrl-C ends." ]] ||
  fail "the notice is not whole: $notice"
tm send-keys -t small x
tm resize-window -t small -x 80 -y 25
wait_for "probe ready"
tm send-keys -t small x
wait_for "key: char 120"
[[ $(pane | grep -c "key: char 120") == 1 ]] || fail "a key typed while too small was taken"
tm send-keys -t small C-c
expect_rc 0
same_mode

if ((failures > 0)); then
  echo "$failures failure(s)"
  exit 1
fi
echo "terminal probe: all checks passed"
