# A writer stopped while it holds the archive's lock (strace delivers SIGSTOP
# at its first flush, after its history entry is written and before its
# record): a second vexo-tool command says on standard error, after about a
# second, that it waits for that process, and --no-wait fails at once; the
# editor's Copy shows the typed target number before it waits, and closing
# its window while it waits ends it cleanly with nothing written. After
# SIGCONT every command finishes and check passes.
source "$(dirname "$0")/lib.sh"

random_archive
"$TOOL" export "$ARCHIVE" 100 "$E2E_TMP/a.png" >/dev/null
"$TOOL" export "$ARCHIVE" 200 "$E2E_TMP/b.png" >/dev/null

# (LeakSanitizer cannot run under ptrace: off for the traced writer alone.)
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
    strace -f -o "$E2E_TMP/strace.log" -e trace=fdatasync -e inject=fdatasync:signal=SIGSTOP:when=1 \
    "$TOOL" import "$ARCHIVE" 9 "$E2E_TMP/a.png" >"$E2E_TMP/writer.out" 2>&1 &
STRACE_PID=$!
WRITER=""
# A traced process shows as stopped ("t") at every system call it makes, so
# its state alone does not tell the injected stop: strace's own line does.
writer_stopped() {
    WRITER=$(pgrep -P "$STRACE_PID" -x vexo-tool || true)
    [[ -n "$WRITER" ]] && grep -q -- "--- stopped by SIGSTOP ---" "$E2E_TMP/strace.log" 2>/dev/null
}
wait_until "the writer stopped holding the lock" writer_stopped
trap 'kill -CONT "$WRITER" 2>/dev/null || true; cleanup' EXIT

# --no-wait: at once, status 1, naming the process.
status=0
"$TOOL" import "$ARCHIVE" 10 "$E2E_TMP/b.png" --no-wait >/dev/null 2>"$E2E_TMP/nowait.err" || status=$?
[[ $status -eq 1 ]] || fail "import --no-wait gave status $status"
grep -qF "is locked by another program (process $WRITER); not waiting (--no-wait)" "$E2E_TMP/nowait.err" ||
    fail "import --no-wait said: $(cat "$E2E_TMP/nowait.err")"

# A writer and a reader wait, and say so.
"$TOOL" import "$ARCHIVE" 10 "$E2E_TMP/b.png" >"$E2E_TMP/import.out" 2>"$E2E_TMP/import.err" &
IMPORT=$!
"$TOOL" check "$ARCHIVE" >"$E2E_TMP/check.out" 2>"$E2E_TMP/check.err" &
CHECK=$!
says_waiting() { grep -qF "waiting for another program (process $WRITER), which holds its lock" "$1"; }
wait_until "import to say it waits" says_waiting "$E2E_TMP/import.err"
wait_until "check to say it waits" says_waiting "$E2E_TMP/check.err"
{ kill -0 "$IMPORT" && kill -0 "$CHECK"; } || fail "a waiting command ended while the lock was held"

# The editor's Copy 5 -> 9 waits with its frame shown (the target number on
# row 14) and its window alive: closing it ends it with status 0.
launch
send_keys 3
type_text 5
send_keys Return
type_text 9
send_keys Return
wait_for_screen "the typed target number shown while Copy waits" "text 14 30 30 0 15"
require_running
request_close
wait_for_exit 0
grep -q . "$E2E_TMP/vexo.err" && fail "the editor closed while waiting wrote to standard error"

kill -CONT "$WRITER"
wait "$STRACE_PID" || fail "the stopped writer failed once continued: $(cat "$E2E_TMP/writer.out")"
wait "$IMPORT" || fail "the waiting import failed: $(cat "$E2E_TMP/import.err")"
wait "$CHECK" || fail "the waiting check failed: $(cat "$E2E_TMP/check.out")"
"$TOOL" check "$ARCHIVE" >"$E2E_TMP/final.out" || fail "check after SIGCONT: $(cat "$E2E_TMP/final.out")"
# Both imports reached the archive; the closed Copy wrote nothing (record 9 is the writer's picture).
"$TOOL" export "$ARCHIVE" 9 "$E2E_TMP/nine.png" >/dev/null
"$TOOL" export "$ARCHIVE" 10 "$E2E_TMP/ten.png" >/dev/null
cmp -s "$E2E_TMP/nine.png" "$E2E_TMP/a.png" || fail "record 9 is not the stopped writer's picture"
cmp -s "$E2E_TMP/ten.png" "$E2E_TMP/b.png" || fail "record 10 is not the waiting import's picture"
entries=$("$TOOL" history "$ARCHIVE" --json | grep -c '"entry"')
[[ $entries -eq 2 ]] || fail "the history holds $entries entries, not the two imports'"
