#!/usr/bin/env bash
# The bash completion as a user's shell runs it: sourced in bash, the completion function asked
# what a TAB after the words typed so far gives (COMP_WORDS, as bash sets them), and held to
# the program's --help so that the two do not drift apart. Where bash-completion is installed,
# its on-demand loader finds the script where make install puts it.
# usage: completion_test.sh SCRIPT PROGRAM
set -euo pipefail
script=$(realpath "$1")
program=$(realpath "$2")
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# What TAB offers after WORDS... (the last one is the word under the cursor), one a line, sorted.
complete_words() {
  bash --norc --noprofile -c '
    source "$1"; shift
    COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
    _harkopix harkopix "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf "%s\n" "${COMPREPLY[@]}"' complete "$script" "$@" 2>/dev/null | sed '/^$/d' | sort
}

got=$(complete_words harkopix --interf)
[[ $got == --interface ]] || fail "harkopix --interf<TAB> gives '$got', not --interface"
got=$(complete_words harkopix --i)
[[ $got == $'--interface\n--interval' ]] || fail "harkopix --i<TAB> gives '$got'"

# Every option --help names, and nothing else.
help=$("$program" --help)
want=$(grep -oE -- '(^|[ ,])--?[a-zA-Z][a-z0-9-]*' <<<"$(sed -n '/^Options:/,/^$/p' <<<"$help")" |
  sed 's/^[ ,]*//' | sort -u)
got=$(complete_words harkopix -)
diff <(echo "$want") <(echo "$got") >&2 || fail "harkopix -<TAB> is not --help's options (- help, + completion)"

# -i offers each interface scheme --help lists.
for scheme in $(sed -n '/^Interfaces/,/^$/p' <<<"$help" | awk '/^  [a-z]/ {print $1}'); do
  grep -q "^$scheme" <<<"$(complete_words harkopix -i "")" || fail "-i<TAB> lacks $scheme"
done
got=$(complete_words harkopix --interface vx)
[[ $got == vxi11:// ]] || fail "--interface vx<TAB> gives '$got'"

# -o offers files.
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
touch "$dir/scope1.tif" "$dir/scope2.tif"
got=$(cd "$dir" && complete_words harkopix -a 7 -o scope)
[[ $got == $'scope1.tif\nscope2.tif' ]] || fail "-o scope<TAB> gives '$got'"

# bash-completion's loader, when the package is there: the script under
# DATADIR/bash-completion/completions is found by its command's name.
loader=/usr/share/bash-completion/bash_completion
if [[ -r $loader ]]; then
  mkdir -p "$dir/share/bash-completion/completions"
  cp "$script" "$dir/share/bash-completion/completions/harkopix"
  got=$(XDG_DATA_DIRS=$dir/share bash --norc --noprofile -ic '
    source '"$loader"'
    _completion_loader harkopix >/dev/null 2>&1
    complete -p harkopix' 2>/dev/null || true)
  [[ $got == "complete -F _harkopix harkopix" ]] ||
    fail "bash-completion does not load the script from DATADIR: '$got'"
else
  echo "note: $loader is not installed; the loader's part is not tried"
fi

((failures == 0)) || exit 1
echo "bash completion: ok"
