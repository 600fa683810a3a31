#!/usr/bin/env bash
# Mutation run: each line of tests/mutations.txt takes one guard out of the
# code (a check turned off, a constant moved) and names the tests that must
# then fail. A mutation no test kills is a guard without a test.
#
#   scripts/mutate.sh [--sample N] [--seed S] [--only ID] [--scratch DIR] [--list]
#
# The developer's tree is never changed: its tracked and untracked files (as
# they are, uncommitted changes included) are copied to DIR/src (default
# ${TMPDIR:-/tmp}/voskar-mutate-$(id -u)), built once in DIR/build and kept there,
# so that a second run rebuilds only what changed. Every selected mutation's
# tests must pass unmutated first; then, for each mutation in turn, its text
# is replaced, the build brought up to date, `ctest -R PATTERN` run (the
# staging comes with it, as its fixture), and the file put back.
#
# One line for each mutation: killed, SURVIVED (no test failed), stale (its
# text is not in the file exactly once: the code moved on, so the line must
# follow it), or broken (it did not build). Exit status 1 unless all were
# killed.
#
#   --sample N  N mutations chosen by a seed (printed; the commit's hash unless
#               --seed says otherwise), so that a run can be repeated
#   --only ID   that mutation alone
#   --list      print the ids and end
#   JOBS        ctest's parallel jobs (default: the processors)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
list=$here/tests/mutations.txt
scratch=${TMPDIR:-/tmp}/voskar-mutate-$(id -u)
sample=0
seed=
only=
list_only=0
while (($#)); do
  case $1 in
    --sample) sample=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    --only) only=$2; shift 2 ;;
    --scratch) scratch=$2; shift 2 ;;
    --list) list_only=1; shift ;;
    *) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2 ;;
  esac
done
jobs=${JOBS:-$(nproc)}

# The list: ID <tab> FILE <tab> TEXT <tab> REPLACEMENT <tab> CTEST_REGEX.
ids=() files=() finds=() repls=() patterns=()
lineno=0
while IFS= read -r line || [[ -n $line ]]; do
  lineno=$((lineno + 1))
  [[ -z ${line//[[:space:]]/} || $line == \#* ]] && continue
  tabs=${line//[^$'\t']/}
  if ((${#tabs} != 4)); then
    echo "mutate: $list:$lineno: want 5 fields separated by tabs, got $((${#tabs} + 1))" >&2
    exit 2
  fi
  f=()
  rest=$line
  for _ in 1 2 3 4; do
    f+=("${rest%%$'\t'*}")
    rest=${rest#*$'\t'}
  done
  f+=("$rest")
  ids+=("${f[0]}") files+=("${f[1]}") finds+=("${f[2]}") repls+=("${f[3]}") patterns+=("${f[4]}")
done <"$list"

if ((list_only)); then
  printf '%s\n' "${ids[@]}"
  exit 0
fi

# The selection, as indexes into the list.
chosen=()
if [[ -n $only ]]; then
  for i in "${!ids[@]}"; do [[ ${ids[i]} == "$only" ]] && chosen+=("$i"); done
  if ((${#chosen[@]} == 0)); then
    echo "mutate: no mutation $only in $list" >&2
    exit 2
  fi
elif ((sample > 0 && sample < ${#ids[@]})); then
  [[ -n $seed ]] || seed=$(git -C "$here" rev-parse --short=12 HEAD 2>/dev/null || echo 0)
  echo "mutate: $sample of ${#ids[@]} mutations, seed $seed (--seed $seed repeats the choice)"
  mapfile -t chosen < <(python3 -c 'import random, sys
n, k, seed = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
print(*sorted(random.Random(seed).sample(range(n), k)), sep="\n")' "${#ids[@]}" "$sample" "$seed")
else
  chosen=("${!ids[@]}")
fi

# The copy: only files whose content differs are copied, so that the build in
# the scratch place keeps what is up to date.
src=$scratch/src
build=$scratch/build
mkdir -p "$src"
# One run at a time in a scratch place: a second would mutate the first's copy.
exec 9>"$scratch/lock"
if ! flock -n 9; then
  echo "mutate: another run is using $scratch (--scratch names another place)" >&2
  exit 2
fi
copied=0
while IFS= read -r -d '' name; do
  [[ -f $here/$name && ! -L $here/$name ]] || continue
  if ! cmp -s "$here/$name" "$src/$name"; then
    mkdir -p "$(dirname "$src/$name")"
    cp "$here/$name" "$src/$name"
    copied=$((copied + 1))
  fi
done < <(git -C "$here" ls-files -co --exclude-standard -z)
echo "mutate: tree copied to $src ($copied files changed)"

# A mutated file is put back however the run ends. Put back with a new time,
# so that the next build compiles it again.
current=
restore() {
  if [[ -n $current ]]; then
    cp "$scratch/original" "$src/$current"
    current=
  fi
}
trap restore EXIT
trap 'exit 130' INT TERM

log=$scratch/log
mkdir -p "$log"
if [[ ! -f $build/build.ninja ]]; then
  cmake -S "$src" -B "$build" -G Ninja -DBUILD_TESTING=ON -DVOSKAR_WERROR=ON >"$log/configure" ||
    { cat "$log/configure" >&2; exit 1; }
fi
build_now() { cmake --build "$build" >"$1" 2>&1; }
start=$SECONDS
if ! build_now "$log/build"; then
  tail -40 "$log/build" >&2
  echo "mutate: the unmutated tree does not build" >&2
  exit 1
fi

# Each pattern names tests, and they pass without the mutation, or a failure
# would prove nothing.
for i in "${chosen[@]}"; do
  found=$(ctest --test-dir "$build" -N -R "${patterns[i]}" | grep -c '^ *Test *#.*: ' || true)
  # The staging comes with every pattern: it alone is no match.
  if ((found < 2)); then
    echo "mutate: ${ids[i]}: no test matches ${patterns[i]}" >&2
    exit 1
  fi
done
union=
# (Joined without parentheses: CMake's expressions take only a few groups.)
for i in "${chosen[@]}"; do union+="${union:+|}${patterns[i]}"; done
if ! ctest --test-dir "$build" -j "$jobs" -R "$union" --no-tests=error >"$log/baseline" 2>&1; then
  grep -E '^\s*[0-9]+ - |tests passed' "$log/baseline" >&2 || tail -20 "$log/baseline" >&2
  echo "mutate: these tests fail without any mutation; mend them first (log: $log/baseline)" >&2
  exit 1
fi
echo "mutate: baseline built and its tests passed in $((SECONDS - start)) s"

killed=0 survived=() stale=() broken=()
for i in "${chosen[@]}"; do
  id=${ids[i]} file=${files[i]}
  t0=$SECONDS
  if [[ ! -f $src/$file ]]; then
    count=0
  else
    count=$(FIND=${finds[i]} python3 -c 'import os,sys
find = os.environ["FIND"].replace("\u23ce", "\n")
print(open(sys.argv[1], encoding="utf-8").read().count(find) if find else 0)' "$src/$file")
  fi
  if [[ $count != 1 ]]; then
    printf '%-40s stale (text found %s times in %s)\n' "$id" "$count" "$file"
    stale+=("$id")
    continue
  fi
  cp "$src/$file" "$scratch/original"
  current=$file
  FIND=${finds[i]} REPL=${repls[i]} python3 -c 'import os,sys
p = sys.argv[1]
text = open(p, encoding="utf-8").read()
find, repl = (os.environ[k].replace("\u23ce", "\n") for k in ("FIND", "REPL"))
open(p, "w", encoding="utf-8").write(text.replace(find, repl))' \
    "$src/$file"
  if ! build_now "$log/$id.build"; then
    printf '%-40s broken (does not build: %s) %4d s\n' "$id" "$log/$id.build" $((SECONDS - t0))
    broken+=("$id")
  elif ctest --test-dir "$build" -j "$jobs" -R "${patterns[i]}" >"$log/$id.ctest" 2>&1; then
    printf '%-40s SURVIVED (%s passed) %4d s\n' "$id" "${patterns[i]}" $((SECONDS - t0))
    survived+=("$id")
  else
    printf '%-40s killed %4d s\n' "$id" $((SECONDS - t0))
    killed=$((killed + 1))
  fi
  restore
done

echo "mutate: ${#chosen[@]} mutations in $((SECONDS - start)) s: $killed killed," \
  "${#survived[@]} survived, ${#stale[@]} stale, ${#broken[@]} broken (logs: $log)"
((${#survived[@]} == 0 && ${#stale[@]} == 0 && ${#broken[@]} == 0))
