#!/usr/bin/env bash
# By hand (minutes): the real editor under Xvfb, killed with SIGKILL at a
# random moment of a Copy, RUNS times, each a Copy of a random record over
# another. After every kill the archive must be its old bytes or the old ones
# with the target record replaced whole, `vexo-tool check` must pass, and
# when the copy went through, `vexo-tool undo` must give the old archive back.
#
#   tests/faults/kill9_editor.sh build/release/vexo build/release [RUNS]
#
# The kill moments are drawn between 0 and 1.5 s after the Enter that ends
# the target number: the Copy (its screens, sip.dat, then the write-back)
# takes about a second there, so some runs die before the write-back, some in
# it and some after it.
runs=${3:-200}
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/../e2e/lib.sh"

"$TOOL" demo "$ARCHIVE" >/dev/null
start_x_server
failures=0 copied=0 unchanged=0
for ((run = 1; run <= runs; run++)); do
    source_record=$((RANDOM % RECORD_COUNT + 1))
    target=$((RANDOM % RECORD_COUNT + 1))
    cp "$ARCHIVE" "$E2E_TMP/before.dat"
    copy_record "$ARCHIVE" "$E2E_TMP/after.dat" "$source_record" "$target"
    start_vexo
    wait_for_window
    wait_for_menu
    send_keys 3
    type_text "$source_record"
    send_keys Return
    type_text "$target"
    send_keys Return
    # The kill moment, not a wait for the program.
    delay_ms=$((RANDOM % 1500))
    sleep "$(printf '%d.%03d' $((delay_ms / 1000)) $((delay_ms % 1000)))"
    kill -KILL "$(vexo_pid)" 2>/dev/null || true
    wait_until "vexo to end" vexo_exited
    if cmp -s "$ARCHIVE" "$E2E_TMP/before.dat"; then
        unchanged=$((unchanged + 1))
    elif cmp -s "$ARCHIVE" "$E2E_TMP/after.dat"; then
        copied=$((copied + 1))
    else
        echo "run $run: the archive is neither old nor old with record $target copied" >&2
        failures=$((failures + 1))
        cp "$ARCHIVE" "$E2E_TMP/before.dat"
    fi
    [[ $(stat -c %s "$ARCHIVE") -eq $((RECORD_COUNT * RECORD_BYTES)) ]] || {
        echo "run $run: the archive's length changed" >&2
        failures=$((failures + 1))
    }
    if ! "$TOOL" check "$ARCHIVE" >"$E2E_TMP/check" 2>&1; then
        echo "run $run: check after the kill: $(cat "$E2E_TMP/check")" >&2
        failures=$((failures + 1))
    fi
    if ! cmp -s "$ARCHIVE" "$E2E_TMP/before.dat"; then
        "$TOOL" undo "$ARCHIVE" >/dev/null || failures=$((failures + 1))
        cmp -s "$ARCHIVE" "$E2E_TMP/before.dat" || {
            echo "run $run: undo did not give back the archive" >&2
            failures=$((failures + 1))
        }
    fi
done
echo "editor Copy: $runs runs killed, $copied copied (each undone), $unchanged unchanged, $failures failures"
((failures == 0))
