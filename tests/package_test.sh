#!/usr/bin/env bash
# make install and make deb as a user meets them, in a release build of their own (WORK_DIR):
#   make install into a temporary DESTDIR, at the default PREFIX and at another: exactly the
#   files expected, the binaries stripped, the programs run from there;
#   make deb: dpkg -c lists the same files under /usr, the control fields are filled, and
#   Depends names the package of every library the binaries need;
#   as root (CI): dpkg -i, the programs run from /usr/bin and man finds their pages, then dpkg -r
#   takes every file away again. As another user that part is skipped (exit 77).
# usage: package_test.sh SOURCE_DIR WORK_DIR
set -euo pipefail
src=$1
work=$2
jobs=${PACKAGE_TEST_JOBS:-4}
build=$work/build-release
mkdir -p "$work"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The top Makefile, on its own: no job server or flags of a make that may have started us.
top_make() {
  local log=$work/make.log
  env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL make -C "$src" RELEASE_BUILD="$build" JOBS="$jobs" \
    "$@" >"$log" 2>&1 || {
    tail -40 "$log" >&2
    fail "make $*"
  }
}

# The files the installation holds under PREFIX, relative to the root, sorted; with "deb" also
# those only the Debian package holds.
expected_files() {
  local prefix=${1#/}
  printf '%s\n' "$prefix/bin/harkopix" "$prefix/bin/harkopix-scope" \
    "$prefix/share/doc/harkopix/gpib.conf.example" "$prefix/share/doc/harkopix/copyright" \
    "$prefix/share/doc/harkopix/README.md" \
    "$prefix/share/bash-completion/completions/harkopix" \
    "$prefix/share/man/man1/harkopix-scope.1.gz" "$prefix/share/man/man1/harkopix.1.gz" \
    ${2:+"$prefix/share/doc/harkopix/changelog.Debian.gz"} \
    ${2:+"$prefix/share/lintian/overrides/harkopix"} | sort
}

files_under() { (cd "$1" && find . ! -type d | sed 's|^\./||' | sort); }

# What a user of the tree at ROOT with PREFIX gets: stripped programs that run, the pages and
# the example as in the source.
check_tree() {
  local root=$1 prefix=$2 package=${3:-}
  diff <(expected_files "$prefix" $package) <(files_under "$root") >&2 ||
    fail "$root: other files than expected (above: - missing, + unexpected)"
  local bin=$root$prefix/bin
  for program in harkopix harkopix-scope; do
    [[ -x $bin/$program ]] || fail "$bin/$program is not executable"
    if readelf -S -W "$bin/$program" | grep -Eq '\.(symtab|debug_[a-z]+)'; then
      fail "$bin/$program is not stripped"
    fi
  done
  "$bin/harkopix-scope" --help | grep -q '^usage: harkopix-scope' || fail "$bin/harkopix-scope --help"
  local page
  for page in harkopix.1 harkopix-scope.1; do
    cmp -s <(gzip -dc "$root$prefix/share/man/man1/$page.gz") "$src/doc/$page" ||
      fail "$page.gz is not doc/$page"
  done
  cmp -s "$root$prefix/share/doc/harkopix/gpib.conf.example" "$src/doc/gpib.conf.example" ||
    fail "the example configuration is not doc/gpib.conf.example"
  cmp -s "$root$prefix/share/doc/harkopix/copyright" "$src/doc/debian/copyright" ||
    fail "the copyright file is not doc/debian/copyright"
  cmp -s "$root$prefix/share/doc/harkopix/README.md" "$src/README.md" ||
    fail "the README is not the source's README.md"
  cmp -s "$root$prefix/share/bash-completion/completions/harkopix" \
    "$src/doc/bash-completion/harkopix" || fail "the bash completion is not doc/bash-completion/harkopix"
}

# One hardcopy from the built-in simulated scope by the program at BIN, driven as a script
# drives it; the file checked by libtiff's tiffinfo.
check_capture() {
  local bin=$1 dir
  dir=$(mktemp -d "$work/capture.XXXXXX")
  (cd "$dir" && printf '1\n1\n1\n\nscope1\n\nEXIT\n' | HARKOPIX_GPIB=sim timeout 60 "$bin" \
    >"$dir/output.txt" 2>&1) || fail "$bin against the simulated scope: $(tail -5 "$dir/output.txt")"
  [[ -s $dir/SCOPE1.TIF ]] || fail "$bin stored no SCOPE1.TIF: $(tail -5 "$dir/output.txt")"
  tiffinfo "$dir/SCOPE1.TIF" >/dev/null 2>&1 || fail "tiffinfo does not read $bin's SCOPE1.TIF"
  rm -rf "$dir"
}

# make install: the default PREFIX under a DESTDIR, then another PREFIX.
rm -rf "$work/root" "$work/root-opt"
top_make install DESTDIR="$work/root"
check_tree "$work/root" /usr/local
check_capture "$work/root/usr/local/bin/harkopix"
top_make install DESTDIR="$work/root-opt" PREFIX=/opt/harkopix
check_tree "$work/root-opt" /opt/harkopix
echo "make install: ok"

# make deb.
rm -f "$build"/*.deb
top_make deb
debs=("$build"/harkopix_*.deb)
((${#debs[@]} == 1)) && [[ -f ${debs[0]} ]] || fail "make deb made no single package: ${debs[*]}"
deb=${debs[0]}
diff <(expected_files /usr deb) <(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./||' |
  sort) >&2 || fail "dpkg -c $deb: other files than expected (above)"
rm -rf "$work/deb-root"
dpkg-deb -x "$deb" "$work/deb-root"
check_tree "$work/deb-root" /usr deb
gzip -dc "$work/deb-root/usr/share/doc/harkopix/changelog.Debian.gz" | cmp -s - "$src/doc/debian/changelog" ||
  fail "changelog.Debian.gz is not doc/debian/changelog"

field() { dpkg-deb -f "$deb" "$1"; }
[[ $(field Package) == harkopix ]] || fail "Package: $(field Package)"
[[ $(field Version) == 1.0-1 ]] || fail "Version: $(field Version)"
[[ $(field Architecture) == "$(dpkg --print-architecture)" ]] || fail "Architecture: $(field Architecture)"
[[ $(field Section) == electronics ]] || fail "Section: $(field Section)"
[[ $(field Maintainer) =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] || fail "Maintainer: $(field Maintainer)"
[[ $(field Description | head -1) == "capture hardcopies from Tektronix 11K/CSA sampling scopes over GPIB" ]] ||
  fail "Description: $(field Description | head -1)"
depends=$(field Depends)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
depended=$(tr ',' '\n' <<<"$depends" | sed 's/(.*//; s/|.*//; s/ //g')
for program in harkopix harkopix-scope; do
  for soname in $(readelf -d "$work/deb-root/usr/bin/$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    owner=$(dpkg -S "*/$multiarch/$soname" 2>/dev/null | head -1 | cut -d: -f1)
    [[ -n $owner ]] || fail "no package holds $soname, which $program needs"
    grep -qx -- "$owner" <<<"$depended" ||
      fail "Depends ($depends) lacks $owner, whose $soname $program needs"
  done
done
echo "make deb: ok ($deb; Depends: $depends)"

# As Debian checks a package: hardening-check (devscripts) passes every item on both programs,
# and lintian finds no error and no warning. Control-flow protection is left out of the check
# where the C library's own start files lack its property note (Debian 12's do: no program
# linked there has it, /bin/ls neither), for then the linker drops it from every program; the
# code is still built with -fcf-protection.
command -v hardening-check >/dev/null || fail "hardening-check is missing (apt-get install devscripts)"
command -v lintian >/dev/null || fail "lintian is missing (apt-get install lintian)"
cf_check=()
readelf -n "$(gcc -print-file-name=Scrt1.o)" 2>/dev/null | grep -q 'x86 feature:.*IBT' ||
  cf_check=(--nocfprotection)
for program in harkopix harkopix-scope; do
  report=$(hardening-check "${cf_check[@]}" "$work/deb-root/usr/bin/$program") ||
    fail "hardening-check $program:"$'\n'"$report"
  echo "$report"
done
# Every finding, not the first few of a kind; the overrides the package holds are commented.
findings=$(lintian --tag-display-limit 0 --fail-on error,warning "$deb" 2>&1) ||
  fail "lintian $deb:"$'\n'"$findings"
echo "lintian: ok${findings:+ ($findings)}"

# dpkg -i on this machine: as root only, and only where no harkopix is installed already.
if [[ $(id -u) -ne 0 ]]; then
  echo "SKIP: installing the package needs root"
  exit 77
fi
if dpkg-query -W -f='${Status}' harkopix 2>/dev/null | grep -q 'ok installed' ||
  [[ -e /usr/bin/harkopix || -e /usr/bin/harkopix-scope ]]; then
  echo "SKIP: harkopix is installed on this machine already; it is left alone"
  exit 77
fi

# dpkg takes one caller at a time; another may be at work (apt-get, another test run).
dpkg_waiting() {
  local out
  for _ in $(seq 90); do
    if out=$(dpkg "$@" 2>&1); then return 0; fi
    grep -q 'lock' <<<"$out" || {
      echo "$out" >&2
      return 1
    }
    sleep 2
  done
  echo "$out" >&2
  return 1
}

exec 9>"${TMPDIR:-/tmp}/harkopix-package-test.lock"
flock 9
trap 'dpkg -r harkopix >/dev/null 2>&1 || true' EXIT
dpkg_waiting -i "$deb" || fail "dpkg -i $deb"
/usr/bin/harkopix-scope --help | grep -q '^usage: harkopix-scope' || fail "/usr/bin/harkopix-scope --help"
# A program with a command line tells its version; one without takes --help for no option and
# runs interactively (on the simulated scope, until the end of its input at the first prompt).
if HARKOPIX_GPIB=sim timeout 20 /usr/bin/harkopix --help </dev/null 2>&1 | grep -q -- '--version'; then
  [[ $(/usr/bin/harkopix --version) == "harkopix 1.0" ]] ||
    fail "/usr/bin/harkopix --version: $(/usr/bin/harkopix --version)"
  echo "/usr/bin/harkopix --version: ok"
fi
check_capture /usr/bin/harkopix
[[ $(man -w harkopix) == /usr/share/man/man1/harkopix.1.gz ]] || fail "man -w harkopix: $(man -w harkopix)"
[[ $(man -w harkopix-scope) == /usr/share/man/man1/harkopix-scope.1.gz ]] || fail "man -w harkopix-scope"
dpkg_waiting -r harkopix || fail "dpkg -r harkopix"
trap - EXIT
for path in $(expected_files /usr deb); do
  [[ ! -e /$path ]] || fail "/$path is still there after dpkg -r"
done
[[ ! -e /usr/share/doc/harkopix ]] || fail "/usr/share/doc/harkopix is still there after dpkg -r"
echo "dpkg -i, run, dpkg -r: ok"
