#!/usr/bin/env bash
# Kills a program that writes the archive with SIGKILL at random moments and
# checks after every run that each archive record is its old or its new 1920
# bytes, the archive's length is unchanged, every other file is whole (old or
# new) and nothing is left in the folder but a hidden temporary name of one of
# its files (.NAME.PID.XXXXXX). After every killed run the same operation runs
# again without a kill: it must succeed, remove any such name and leave
# exactly the expected files, all new.
#
# Every write-back keeps its entry in kaodata.dat.history. After every killed
# run `vexo-tool check` must pass (it notes an entry the kill left unapplied);
# when the killed run did change its record, `vexo-tool undo` must give the
# archive back as it was before the run. An export must leave the history as
# it was. In tool mode some runs import all six pictures as one batch (one
# change set): a kill may leave any of its records old or new, and one undo
# must give back the archive as it was before the batch.
#
#   kill9.sh tool VEXO_TOOL [RUNS]     imports and exports with vexo-tool
#   kill9.sh copy MENU_DRIVER [RUNS]   Copy in the editor's menu cycle
#   kill9.sh view MENU_DRIVER [RUNS]   View in the editor's menu cycle: sip.dat
#                                      and bin.dat are each old or new
#
# Copy and View run through the windowless menu driver, which calls the editor's own
# file layer exactly as the editor does; only the window is missing, and a
# window plays no part in what reaches the disk.
#
# The kill moments are drawn at random between 0 and 1.5 times the time a
# clean run takes, so some runs die before they touch a file, many die in the
# middle and some finish; every outcome must leave the folder consistent.
set -euo pipefail

mode=${1:?usage: kill9.sh tool|copy|view PROGRAM [RUNS]}
program=$(realpath "${2:?usage: kill9.sh tool|copy|view PROGRAM [RUNS]}")
runs=${3:-120}
record_bytes=1920

tmp=$(mktemp -d "${TMPDIR:-/tmp}/vexo-kill9.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
work=$tmp/work
ref=$tmp/ref
mkdir "$work" "$ref"

fail() {
  echo "FAIL after run $run ($what, kill timer ${delay}s, status $status): $*" >&2
  failures=$((failures + 1))
}

# record N of archive FILE on standard output
record() { dd if="$1" bs=$record_bytes skip=$(($2 - 1)) count=1 status=none; }
# writes FILE2 = FILE1 with record N taken from SOURCE
with_record() {
  cp "$1" "$2"
  dd if="$3" of="$2" bs=$record_bytes seek=$(($4 - 1)) conv=notrunc status=none
}

targets=(1 2 9 150 306 307)
history=kaodata.dat.history
if [[ $mode == tool ]]; then tool=$program; else tool=$(dirname "$program")/vexo-tool; fi
if [[ $mode == tool ]]; then
  "$program" demo "$work/kaodata.dat" >/dev/null
  # The pictures to import: record N + 100 drawn for record N.
  for n in "${targets[@]}"; do
    "$program" export "$work/kaodata.dat" $(((n + 100 - 1) % 307 + 1)) "$work/face$n.png" >/dev/null
  done
  # What a clean import leaves as record N.
  cp "$work/kaodata.dat" "$ref/imported.dat"
  for n in "${targets[@]}"; do
    "$program" import "$ref/imported.dat" "$n" "$work/face$n.png" >/dev/null
  done
  clean_run() { "$program" import "$tmp/timing.dat" 1 "$work/face1.png" >/dev/null; }
  rm -f "$ref/imported.dat.history"
  cp "$work/kaodata.dat" "$tmp/timing.dat"
  cmp -s "$ref/imported.dat" "$work/kaodata.dat" && { echo "the imports change nothing" >&2; exit 1; }
elif [[ $mode == view ]]; then
  ( cd "$work" && "$(dirname "$program")/vexo-tool" demo kaodata.dat >/dev/null && "$program" $'13\r 4 ' )
  # A View changes no record; its working files for record N.
  cp "$work/kaodata.dat" "$ref/imported.dat"
  for n in "${targets[@]}"; do
    (cd "$ref" && mkdir -p "s$n" && cp "$work/kaodata.dat" "s$n/" &&
       cd "s$n" && "$program" "1$n"$'\r 4 ' && cp sip.dat "../sip$n.dat" && cp bin.dat "../bin$n.dat")
  done
  clean_run() { (cd "$ref/s1" && "$program" $'1101\r 4 '); }
else
  # The editor's working files come from a View of record 3, like a real session.
  ( cd "$work" && "$(dirname "$program")/vexo-tool" demo kaodata.dat >/dev/null && "$program" $'13\r 4 ' )
  # The new version of record N for a Copy from record N + 100.
  cp "$work/kaodata.dat" "$ref/imported.dat"
  for n in "${targets[@]}"; do
    dd if="$work/kaodata.dat" of="$ref/imported.dat" bs=$record_bytes skip=$(((n + 100 - 1) % 307)) \
       seek=$((n - 1)) count=1 conv=notrunc status=none
    (cd "$ref" && mkdir -p "s$n" && cp "$work/kaodata.dat" "s$n/" &&
       cd "s$n" && "$program" "3$(((n + 100 - 1) % 307 + 1))"$'\r'"$n"$'\r 4 ' && cp sip.dat "../sip$n.dat")
  done
  clean_run() { (cd "$ref/s1" && "$program" $'3101\r1\r 4 '); }
fi
# The fastest of three clean runs, so a busy machine while measuring does not
# stretch the kill moments past the end of most runs.
clean_ns=
for _ in 1 2 3; do
  clean_start=$(date +%s%N)
  clean_run
  elapsed=$(($(date +%s%N) - clean_start))
  [[ -z $clean_ns || $elapsed -lt $clean_ns ]] && clean_ns=$elapsed
done
echo "$mode: a clean run takes $((clean_ns / 1000)) us; $runs runs killed at random moments"

expected_files() {
  if [[ $mode == tool ]]; then
    echo kaodata.dat
    echo "$history"
    for n in "${targets[@]}"; do echo "face$n.png"; done
    echo out.png
  else
    printf '%s\n' bin.dat kaodata.dat "$history" sip.dat
  fi
}

cp "$work/kaodata.dat" "$tmp/current.dat"
cp "$work/sip.dat" "$tmp/current_sip.dat" 2>/dev/null || true
cp "$work/bin.dat" "$tmp/current_bin.dat" 2>/dev/null || true
# The hidden temporary names of the expected files.
hidden_pattern() {
  local names
  names=$(expected_files | sed 's/[.]/\\./g' | paste -sd '|')
  echo "^\.($names)\.[1-9][0-9]*\.[A-Za-z0-9]{6}\$"
}
hidden=$(hidden_pattern)
stray_files() { comm -13 <(expected_files | sort) <(find "$work" -mindepth 1 -maxdepth 1 -printf '%f\n' | sort); }
# remove_listed NAMES: removes the files named one a line, from the folder.
remove_listed() { while IFS= read -r name; do [[ -n $name ]] && rm -f -- "$work/$name"; done <<<"$1"; }

failures=0 killed=0 finished=0 left=0 undone=0 unapplied=0 killed_writes=0
for ((run = 1; run <= runs; run++)); do
  n=${targets[RANDOM % ${#targets[@]}]}
  delay_us=$(((RANDOM * 32768 + RANDOM) % (clean_ns * 3 / 2000 + 1)))
  delay=$(printf '%d.%06d' $((delay_us / 1000000)) $((delay_us % 1000000)))
  kind=$((RANDOM % 3))
  if [[ $mode == tool && $kind -eq 0 ]]; then
    what="export record $n"
    # What a clean export of the archive as it stands writes.
    "$program" export "$tmp/current.dat" "$n" "$ref/out.png" >/dev/null
    command=("$program" export "$work/kaodata.dat" "$n" "$work/out.png")
  elif [[ $mode == tool && $kind -eq 1 ]]; then
    what="import batch"
    # Six pictures: the kill moments spread over about three times as long.
    delay_us=$((delay_us * 3))
    delay=$(printf '%d.%06d' $((delay_us / 1000000)) $((delay_us % 1000000)))
    command=("$program" import "$work/kaodata.dat")
    for t in "${targets[@]}"; do command+=("$work/face$t.png"); done
  elif [[ $mode == tool ]]; then
    what="import record $n"
    command=("$program" import "$work/kaodata.dat" "$n" "$work/face$n.png")
  elif [[ $mode == view ]]; then
    what="view record $n"
    command=("$program" "1$n"$'\r 4 ')
  else
    what="copy record $(((n + 100 - 1) % 307 + 1)) to $n"
    command=("$program" "3$(((n + 100 - 1) % 307 + 1))"$'\r'"$n"$'\r 4 ')
  fi
  had_out=0
  cp "$work/kaodata.dat" "$tmp/before.dat"
  history_before=$(cksum 2>/dev/null <"$work/$history" || true)
  if [[ -e $work/out.png ]]; then cp "$work/out.png" "$tmp/old_out.png"; had_out=1; fi
  status=0
  # --foreground: timeout kills the program alone and waits for it to be gone;
  # otherwise it kills its whole process group, itself included, and may end
  # before the program has. (The group's standard error takes the shell's own
  # "Killed" notice.)
  { (cd "$work" && exec timeout --foreground -s KILL "$delay" "${command[@]}" >/dev/null 2>"$tmp/stderr"); } \
    2>/dev/null || status=$?
  case $status in
    0) finished=$((finished + 1)) ;;
    124 | 137)  # timed out: killed, or just as it ended
      killed=$((killed + 1))
      [[ $what == export* ]] || killed_writes=$((killed_writes + 1))
      ;;
    *) fail "unexpected status: $(cat "$tmp/stderr")" ;;
  esac

  # The archive: as before, or with record n replaced by its new version (a
  # batch: each of its records old or new).
  applied=0
  if [[ $what == "import batch" ]]; then
    cp "$tmp/current.dat" "$tmp/candidate.dat"
    for t in "${targets[@]}"; do
      with_record "$tmp/candidate.dat" "$tmp/next.dat" <(record "$ref/imported.dat" "$t") "$t"
      mv "$tmp/next.dat" "$tmp/candidate.dat"
      if ! cmp -s <(record "$work/kaodata.dat" "$t") <(record "$tmp/current.dat" "$t"); then
        cmp -s <(record "$work/kaodata.dat" "$t") <(record "$ref/imported.dat" "$t") ||
          fail "record $t is neither old nor new after the batch"
        applied=1
      fi
    done
    [[ $(stat -c %s "$work/kaodata.dat") -eq $(stat -c %s "$tmp/current.dat") ]] || fail "the batch changed the length"
    ((status == 0)) && ! cmp -s "$work/kaodata.dat" "$tmp/candidate.dat" && fail "the batch finished but not every record is new"
    cp "$work/kaodata.dat" "$tmp/current.dat"
  else
    with_record "$tmp/current.dat" "$tmp/candidate.dat" <(record "$ref/imported.dat" "$n") "$n"
    if cmp -s "$work/kaodata.dat" "$tmp/current.dat"; then
      [[ $status -eq 0 && $what == import* ]] && ! cmp -s "$tmp/current.dat" "$tmp/candidate.dat" &&
        fail "the import finished but record $n is the old one"
    elif cmp -s "$work/kaodata.dat" "$tmp/candidate.dat"; then
      cp "$tmp/candidate.dat" "$tmp/current.dat"
      applied=1
    else
      fail "kaodata.dat is neither the old archive nor the old one with record $n new ($(stat -c %s "$work/kaodata.dat") bytes)"
      cp "$work/kaodata.dat" "$tmp/current.dat"
    fi
  fi

  if [[ $what == export* ]]; then
    [[ $(cksum 2>/dev/null <"$work/$history" || true) == "$history_before" ]] || fail "the export changed the history"
  fi
  if [[ $mode == tool && $what == export* ]]; then
    if [[ -e $work/out.png ]]; then
      if cmp -s "$work/out.png" "$ref/out.png"; then
        :
      elif ((had_out)) && cmp -s "$work/out.png" "$tmp/old_out.png"; then
        [[ $status -eq 0 ]] && fail "the export finished but out.png is the old picture"
      else
        fail "out.png is neither the old picture nor the new one"
      fi
    elif ((had_out)); then
      fail "out.png disappeared"
    elif ((status == 0)); then
      fail "the export finished but wrote no out.png"
    fi
  elif [[ $mode != tool ]]; then
    working=(sip)
    [[ $mode == view ]] && working+=(bin)
    for file in "${working[@]}"; do
      if cmp -s "$work/$file.dat" "$ref/$file$n.dat"; then
        cp "$work/$file.dat" "$tmp/current_$file.dat"
      elif ! cmp -s "$work/$file.dat" "$tmp/current_$file.dat"; then
        fail "$file.dat is neither the old one nor the new one"
        cp "$work/$file.dat" "$tmp/current_$file.dat"
      fi
    done
  fi

  stray=$(stray_files)
  unexpected=$(grep -Ev "$hidden" <<<"$stray" || true)
  if [[ -n $unexpected ]]; then
    fail "stray files: ${unexpected//$'\n'/ }"
    remove_listed "$unexpected"
  fi
  [[ -n $stray && -z $unexpected ]] && left=$((left + 1))
  ((status == 0)) && continue

  if [[ $what != export* ]]; then
    check_status=0
    "$tool" check "$work/kaodata.dat" >"$tmp/check" 2>&1 || check_status=$?
    ((check_status == 0)) || fail "check after the kill: $(cat "$tmp/check")"
    grep -q "not applied" "$tmp/check" && unapplied=$((unapplied + 1))
    if ((applied)); then
      # The change the kill let through is undone, and made again by the next run.
      "$tool" undo "$work/kaodata.dat" >/dev/null 2>"$tmp/stderr" || fail "undo after the kill: $(cat "$tmp/stderr")"
      cmp -s "$work/kaodata.dat" "$tmp/before.dat" || fail "undo after the kill did not give back the archive"
      cp "$work/kaodata.dat" "$tmp/current.dat"
      undone=$((undone + 1))
    fi
  fi

  # The same operation again, not killed: it completes the work and removes
  # whatever the killed run left.
  what="$what, run again"
  status=0
  (cd "$work" && exec "${command[@]}" >/dev/null 2>"$tmp/stderr") || status=$?
  ((status == 0)) || fail "the run after the kill failed: $(cat "$tmp/stderr")"
  stray=$(stray_files)
  if [[ -n $stray ]]; then
    fail "left after the next run: ${stray//$'\n'/ }"
    remove_listed "$stray"
  fi
  if [[ $what == export* ]]; then
    cmp -s "$work/kaodata.dat" "$tmp/current.dat" || fail "after the next run kaodata.dat has changed"
    cmp -s "$work/out.png" "$ref/out.png" || fail "after the next run out.png is not the new picture"
    continue
  fi
  cmp -s "$work/kaodata.dat" "$tmp/candidate.dat" || fail "after the next run ($what) the records are not the new ones"
  cp "$work/kaodata.dat" "$tmp/current.dat"
  if [[ $mode != tool ]]; then
    cmp -s "$work/sip.dat" "$ref/sip$n.dat" || fail "after the next run sip.dat is not the new one"
    cp "$work/sip.dat" "$tmp/current_sip.dat"
  fi
  if [[ $mode == view ]]; then
    cmp -s "$work/bin.dat" "$ref/bin$n.dat" || fail "after the next run bin.dat is not the new one"
    cp "$work/bin.dat" "$tmp/current_bin.dat"
  fi
done

final_status=0
"$tool" check "$work/kaodata.dat" >"$tmp/check" 2>&1 || final_status=$?
((final_status == 0)) || fail "check at the end: $(cat "$tmp/check")"
entries=$(sed -n 's/^.*[.]history: \([0-9]*\) entries.*$/\1/p' "$tmp/check")
echo "$mode: $runs runs, $killed killed, $finished finished, $left left a hidden name (removed by the next run), $failures failures"
echo "$mode: $killed_writes of the killed runs were write-backs; $entries history entries; after the kills check noted $unapplied unapplied entries and undo gave back $undone changes"
if ((killed < runs / 5)); then
  echo "FAIL: too few runs were killed ($killed of $runs) for the test to mean anything" >&2
  exit 1
fi
((failures == 0))
