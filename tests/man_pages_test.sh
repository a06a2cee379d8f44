#!/usr/bin/env bash
# The man pages as man and groff read them: no groff warning at all (-ww), the sections a reader
# looks for, and an entry in the page for every long option a program's --help names, so that
# the two do not drift apart.
# usage: man_pages_test.sh PAGE [PROGRAM] ...   (a page, and the program whose --help it tells)
set -euo pipefail

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

check_page() {
  local page=$1 program=$2
  local warnings
  warnings=$(LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -z "$page" 2>&1) || fail "$page: groff failed"
  [[ -z $warnings ]] || fail "$page: groff warns: $warnings"

  local shown
  shown=$(MANWIDTH=100 LC_ALL=C.UTF-8 man -l "$page" 2>&1) || fail "$page: man -l failed"
  local sections=(NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" SIGNALS EXAMPLES "SEE ALSO")
  [[ $(basename "$page") == harkopix.1 ]] && sections+=(ENVIRONMENT FILES)
  for section in "${sections[@]}"; do
    grep -qx "$section" <<<"$shown" || fail "$page: no section $section"
  done

  [[ -n $program ]] || return 0
  local help listed option
  help=$("$program" --help) || fail "$program --help failed"
  # The options the page gives an entry of their own (a tag at the left of the text).
  listed=$(grep -E '^ {7}-' <<<"$shown" | grep -oE -- '--[a-z0-9][a-z0-9-]*' | sort -u)
  for option in $(grep -oE -- '--[a-z0-9][a-z0-9-]*' <<<"$help" | sort -u); do
    grep -qxF -- "$option" <<<"$listed" ||
      fail "$page: $program --help names $option, the page has no entry for it"
  done
}

while (($#)); do
  page=$1
  shift
  program=""
  if (($#)) && [[ $1 != *.1 ]]; then
    program=$1
    shift
  fi
  check_page "$page" "$program"
done
((failures == 0)) || exit 1
echo "man pages: ok"
