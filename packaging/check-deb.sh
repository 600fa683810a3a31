#!/bin/sh
# Builds the Debian package from a build directory, checks it with lintian
# (any error or warning fails), installs it with apt-get, checks that the
# installed programs run from /usr/bin, that the stand-ins and mkdemo are in
# /usr/lib/voskar-tc and not on the PATH, that the documents are in
# /usr/share/doc/voskar-tc and voskar --help names them, and that the manual
# pages are found, and removes the package again.
#
#   packaging/check-deb.sh BUILD_DIR
#
# Needs root (or sudo), apt-get, dpkg and lintian. Installs man-db when man is
# missing.
set -eu

die() { echo "check-deb: $*" >&2; exit 1; }
say() { echo "check-deb: $*"; }

[ $# -eq 1 ] || die "usage: check-deb.sh BUILD_DIR"
[ -f "$1/CPackConfig.cmake" ] || die "$1 is not a configured build directory (no CPackConfig.cmake)"
build=$(cd "$1" && pwd)
package=voskar-tc

if [ "$(id -u)" -eq 0 ]; then
  as_root=
elif command -v sudo >/dev/null 2>&1; then
  as_root=sudo
else
  die "installing a package needs root or sudo"
fi
apt_get() { $as_root env DEBIAN_FRONTEND=noninteractive apt-get "$@"; }

if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
  die "$package is installed already; remove it first (apt-get remove $package)"
fi

work=$(mktemp -d)
log=$work/log
installed=no
cleanup() {
  status=$?
  if [ "$installed" = yes ]; then
    apt_get remove -y "$package" >/dev/null 2>&1 || status=1
  fi
  rm -rf "$work"
  exit $status
}
trap cleanup EXIT
trap 'exit 1' HUP INT TERM

# Runs a command with its output kept in the log, shown only when it fails.
quietly() {
  if ! "$@" >"$log" 2>&1; then
    cat "$log" >&2
    return 1
  fi
}

say "building the package in $build"
quietly cmake --build "$build" || die "the build failed"
rm -f "$build"/"$package"_*.deb
(cd "$build" && quietly cpack -G DEB) || die "cpack failed"
set -- "$build"/"$package"_*.deb
[ -f "$1" ] || die "cpack made no $package package"
deb=$1
say "made $(basename "$deb")"

# lintian: errors and warnings fail the check; its notes are shown.
command -v lintian >/dev/null 2>&1 || die "lintian is not installed (apt-get install lintian)"
# Status 1 means errors were found; anything higher, that lintian itself failed.
lint_status=0
lintian --info --display-info --pedantic --tag-display-limit 0 "$deb" >"$work/lintian.all" 2>&1 ||
  lint_status=$?
grep -v "^running with root privileges" "$work/lintian.all" >"$work/lintian" || true
[ "$lint_status" -le 1 ] || { cat "$work/lintian" >&2; die "lintian failed (status $lint_status)"; }
if grep -q '^[EW]: ' "$work/lintian"; then
  cat "$work/lintian" >&2
  die "lintian reports errors or warnings"
fi
if [ -s "$work/lintian" ]; then
  say "lintian notes:"
  sed 's/^/  /' "$work/lintian"
fi
say "lintian: no errors or warnings"

if ! command -v man >/dev/null 2>&1; then
  say "installing man-db"
  quietly apt_get install -y man-db ||
    { quietly apt_get update && quietly apt_get install -y man-db; } ||
    die "cannot install man-db"
fi

# Images that leave manual pages and documents out (dpkg path-exclude) would
# hide ours.
quietly apt_get install -y -o 'DPkg::Options::=--path-include=/usr/share/man/man1/*' \
  -o "DPkg::Options::=--path-include=/usr/share/doc/$package/*" "$deb" ||
  die "apt-get cannot install $deb"
installed=yes
say "installed $package"

failures=0
fail() { echo "check-deb: FAILED: $*" >&2; failures=$((failures + 1)); }

# kelpo without an argument: its three usage lines, exit status 0.
mkdir "$work/kelpo" "$work/voskar"
if out=$(cd "$work/kelpo" && /usr/bin/kelpo </dev/null); then
  case $out in
    "EXAMPLE:  C:\\Kelpo mine.str"*) ;;
    *) fail "kelpo did not print its usage: $out" ;;
  esac
else
  fail "kelpo ended with status $?"
fi

# voskar with a bad argument, in an empty directory: three lines, status 1.
expected="The only extention this program accepts is FORCE
Eg:   C:\\voskar /force
This will disable all error checking - use at own risk"
status=0
out=$(cd "$work/voskar" && /usr/bin/voskar x </dev/null) || status=$?
[ "$out" = "$expected" ] || fail "voskar x printed: $out"
[ "$status" -eq 1 ] || fail "voskar x ended with status $status"
[ -z "$(ls -A "$work/voskar")" ] || fail "voskar x left files behind"

/usr/bin/kelpotab --version >/dev/null || fail "kelpotab --version"

# The stand-ins carry the names of the real DOS tools: off the PATH, beside mkdemo.
for tool in $(dpkg -L "$package" | sed -n 's|^/usr/lib/voskar-tc/\([^/]*\)$|\1|p'); do
  [ ! -e "/usr/bin/$tool" ] || fail "/usr/bin/$tool is on the PATH"
  /usr/lib/voskar-tc/$tool --version >/dev/null || fail "/usr/lib/voskar-tc/$tool --version"
done
/usr/lib/voskar-tc/mkdemo "$work/demo" >/dev/null || fail "mkdemo cannot make a demo directory"
[ -x "$work/demo/DMADDS.EXE" ] || fail "mkdemo did not copy the stand-ins"

# The documents beside the copyright: the users' README, the guide for real
# tools, the departures from DOS and what happens when things go wrong, each
# link among them leading to one of them; voskar --help names the guide and
# mkdemo where they are.
for doc in README.md real-tools.md differences.md robustness.md copyright changelog.gz; do
  [ -f "/usr/share/doc/$package/$doc" ] || fail "/usr/share/doc/$package/$doc is missing"
done
for doc in /usr/share/doc/$package/*.md; do
  for target in $(grep -o '](\([^)]*\))' "$doc" | sed 's/^](\(.*\))$/\1/' | grep -v '://'); do
    [ -f "/usr/share/doc/$package/${target%%#*}" ] || fail "$doc links to $target, which is not there"
  done
done
help=$(/usr/bin/voskar --help) || fail "voskar --help ended with status $?"
for place in "/usr/lib/voskar-tc/mkdemo demo-doom" "/usr/share/doc/$package/real-tools.md"; do
  case $help in
    *"
  $place"*) ;;
    *) fail "voskar --help does not name $place: $help" ;;
  esac
done

# Every installed program has its manual page, and man shows kelpo's.
for program in $(dpkg -L "$package" | sed -n 's|^/usr/bin/||p'); do
  page=$(man -w "$program" 2>/dev/null) || { fail "man -w $program finds no page"; continue; }
  case $page in
    /usr/share/man/man1/"$program".1*) ;;
    *) fail "man -w $program gives $page" ;;
  esac
done
MANPAGER="cat" man kelpo 2>/dev/null | grep -q "^KELPO(1) .* KELPO(1)$" ||
  fail "man kelpo does not show the page"

quietly apt_get remove -y "$package" || fail "apt-get cannot remove $package"
installed=no
[ ! -e /usr/bin/kelpo ] || fail "/usr/bin/kelpo is still there after the removal"

[ "$failures" -eq 0 ] || die "$failures check(s) failed"
say "all checks passed; $package removed again"
