#!/bin/bash
# kavro-nightly against real boards: nightly_test.sh CASE. The environment names the built
# kavro ($KAVRO), the sample-board maker ($MAKE_BOARD), the script ($NIGHTLY) and libfaketime
# ($FAKETIME_LIBRARY, empty where the build found none), preloaded to fix today. Exit 0 passed,
# 77 skipped (with the reason), else failed.
set -u
export LC_ALL=C
case_name=${1:?which case}
: "${KAVRO:?} ${MAKE_BOARD:?} ${NIGHTLY:?}"

Today=2026-12-22
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
skip() {
    echo "SKIPPED: $*"
    exit 77
}
check() { # check DESCRIPTION COMMAND...
    local what=$1
    shift
    "$@" || fail "$what"
}

faketime=${FAKETIME_LIBRARY:-}
[[ -n $faketime && -r $faketime ]] || skip "libfaketime is not installed (apt-get install faketime), so today cannot be fixed"
# A sanitizer build of kavro accepts the preloaded library only after it.
export ASAN_OPTIONS=verify_asan_link_order=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}

top=$(mktemp -d "${TMPDIR:-/tmp}/kavro-nightly-test.XXXXXX")
trap 'rm -rf "$top"' EXIT
export TMPDIR=$top/tmp
mkdir "$TMPDIR"

# The fixed time goes to kavro and to date, each preloaded on its own: libfaketime's shared
# clock does not survive the subshells of a bash script it is preloaded into.
mkdir "$top/bin"
cat >"$top/bin/date" <<DATE
#!/bin/sh
LD_PRELOAD=$faketime FAKETIME="$Today 03:30:00" exec /bin/date "\$@"
DATE
chmod +x "$top/bin/date"
export PATH=$top/bin:$PATH

# kavro-nightly, as at 03:30 on $Today. Its status goes to $status, its output to $top/out and
# $top/err.
nightly() {
    status=0
    "$NIGHTLY" --kavro "$kavro" "$@" >"$top/out" 2>"$top/err" || status=$?
}
# kavro itself in DIR with the answers Enter and DAYS; its console output in $top/direct.out.
direct_kavro() {
    (cd "$1" && printf '\n%s\n' "$2" | LD_PRELOAD=$faketime FAKETIME="@$Today 03:30:00" \
        "$KAVRO" >"$top/direct.out" 2>"$top/direct.err") || true
    tr -d '\r' <"$top/direct.out" >"$top/direct.txt"
}
board_with() { # board_with DIR kavro-make-board-arguments...
    local dir=$1
    shift
    mkdir -p "$dir"
    "$MAKE_BOARD" --today "$Today" --output "$dir/USERLIST.BBS" "$@" || fail "kavro-make-board $*"
}
# Every name, type, mode, size and content under a folder, to show it did not change.
snapshot() {
    (cd "$1" && find . -printf '%p %y %m %s %T@\n' | sort && find . -type f -exec sha256sum {} + | sort)
}
differ() { ! cmp -s "$1" "$2"; }
last_log() { tail -n 1 "$1" 2>/dev/null; }

# kavro as the script sees it: the real one, behind a wrapper that notes each start.
kavro=$top/kavro-wrapper
cat >"$kavro" <<WRAPPER
#!/bin/bash
echo started >>"$top/kavro-starts"
LD_PRELOAD=$faketime FAKETIME="@$Today 03:30:00" exec "$KAVRO" "\$@"
WRAPPER
chmod +x "$kavro"
starts() { [[ -f $top/kavro-starts ]] && wc -l <"$top/kavro-starts" || echo 0; }

# Nothing reaches kavro but a plain positive decimal day count: the forms kavro would read as
# 0 or less (and so empty the list) are refused with status 2, as are wrong options.
case_refuses_bad_arguments() {
    board_with "$top/board" --count 300
    local before
    before=$(snapshot "$top/board")
    local bad
    for bad in 0 00 -1 -0 +5 - 1,000 "" " 5" "5 " 3*96 "#60" 16#60 96x 1.5 2147483648 \
        99999999999999999999 "96 days"; do
        nightly "$top/board" "$bad"
        check "DAYS \"$bad\": status $status, not 2" test "$status" = 2
        check "DAYS \"$bad\": no message" test -s "$top/err"
    done
    local args
    for args in "--keep 0 BOARD 365" "--keep x BOARD 365" "--keep" "BOARD" "" "BOARD 365 extra" \
        "--frobnicate BOARD 365"; do
        # shellcheck disable=SC2086 # the words are the arguments
        nightly ${args//BOARD/$top/board}
        check "arguments \"$args\": status $status, not 2" test "$status" = 2
    done
    check "kavro was started $(starts) times" test "$(starts)" = 0
    check "the board changed" test "$(snapshot "$top/board")" = "$before"

    # Leading zeros are only zeros; the largest count kavro takes is taken.
    nightly "$top/board" 0365
    check "0365: status $status" test "$status" = 0
    check "0365 ran as 365" grep -q ' days=365 sorted ' "$top/board/kavro-nightly.log"
    nightly "$top/board" 2147483647
    check "2147483647: status $status" test "$status" = 3
}

# Each ending of kavro has its own status and log entry; a sorted run leaves exactly the list
# that kavro itself makes from the same answers.
case_endings() {
    local name args days want ending changed
    while read -r name days want ending changed args; do
        local dir=$top/$name
        if [[ $args == none ]]; then
            mkdir -p "$dir"
        elif [[ $args == folder ]]; then
            mkdir -p "$dir/USERLIST.BBS"
        elif [[ $args != missing ]]; then
            # shellcheck disable=SC2086
            board_with "$dir" $args
        fi
        local expected=
        if [[ -f $dir/USERLIST.BBS ]]; then
            cp -r "$dir" "$top/$name.direct"
            direct_kavro "$top/$name.direct" "$days"
            expected=$top/$name.direct/USERLIST.BBS
            cp "$dir/USERLIST.BBS" "$top/$name.before"
        fi
        nightly "$dir" "$days"
        check "$name: status $status, not $want" test "$status" = "$want"
        local log=$dir/kavro-nightly.log
        [[ $args == missing ]] && log=/dev/null
        if [[ $args != missing ]]; then
            check "$name: log entry: $(last_log "$log")" \
                grep -Eq "^$Today 03:30:[0-9]{2} [+-][0-9]{4} days=$days $ending status=$want " "$log"
            check "$name: one log entry" test "$(wc -l <"$log")" = 1
        fi
        if [[ -n $expected ]]; then
            check "$name: the list is not what kavro makes of it" cmp -s "$expected" "$dir/USERLIST.BBS"
            if [[ $changed == yes ]]; then
                check "$name: the list did not change" differ "$top/$name.before" "$dir/USERLIST.BBS"
                check "$name: kavro's console output is not shown" \
                    cmp -s "$top/direct.txt" "$top/out"
            else
                check "$name: the list changed" cmp -s "$top/$name.before" "$dir/USERLIST.BBS"
            fi
        fi
        case $ending in
        sorted | nothing-to-do) check "$name: said on stderr: $(cat "$top/err")" test ! -s "$top/err" ;;
        *) check "$name: nothing on stderr" grep -q "kavro-nightly: .*: $ending (status $want)" "$top/err" ;;
        esac
    done <<'CASES'
sorted        365   0 sorted        yes --count 300 --span 730
nothing       730   3 nothing-to-do no  --count 300 --span 730
too_many      30    4 too-many      no  --count 1200 --many-kept
not_found     365   5 not-found     no  none
no_folder     365   5 not-found     no  missing
busy          365   6 busy          no  folder
CASES
    check "busy: the report is logged" \
        grep -q 'report="run-time error F6414: OPEN(USERLIST.BBS)"' "$top/busy/kavro-nightly.log"
    local totals
    # The totals in the log are kavro's own.
    cp "$top/sorted.before" "$top/again.list"
    mkdir -p "$top/again"
    cp "$top/again.list" "$top/again/USERLIST.BBS"
    direct_kavro "$top/again" 365
    totals=$(sed -n 's/^Processed *\([0-9]*\) users; *Deleted *\([0-9]*\) users\.$/processed=\1 deleted=\2/p' \
        "$top/direct.txt")
    check "the totals ($totals) are not in the log: $(last_log "$top/sorted/kavro-nightly.log")" \
        grep -q " status=0 $totals kept=" "$top/sorted/kavro-nightly.log"
}

# kavro's failure reports: a full disk while the scratch file is written (a small tmpfs in a
# private mount namespace), and a copy that cannot be made, which stops the run before kavro.
case_failure_reports() {
    board_with "$top/src" --count 600 --span 730
    cp "$top/src/USERLIST.BBS" "$top/before"
    mkdir -p "$top/full"
    if ! unshare -m --propagation private true 2>/dev/null; then
        echo "note: no private mount namespace here (needs root or user namespaces); the full disk is not tried"
    else
        local inner
        inner=$(
            cat <<INNER
mount -t tmpfs -o size=100k tmpfs "$top/full" || exit 99
cp "$top/src/USERLIST.BBS" "$top/full/USERLIST.BBS" || exit 98
"$NIGHTLY" --kavro "$kavro" --backups "$top/copies" --log "$top/full.log" "$top/full" 365 >"$top/out" 2>"$top/err"
echo \$? >"$top/status"
cp "$top/full/USERLIST.BBS" "$top/after"
ls -A "$top/full" >"$top/left"
INNER
        )
        unshare -m --propagation private bash -c "$inner"
        local rc=$?
        if ((rc == 99)); then
            echo "note: tmpfs cannot be mounted here; the full disk is not tried"
        else
            check "full disk: status $(cat "$top/status"), not 1" test "$(cat "$top/status")" = 1
            check "full disk: log: $(last_log "$top/full.log")" \
                grep -Eq ' days=365 failure status=1 .*report="run-time error F6422: [A-Z]+\(ZZ[0-9a-z]+\)"' "$top/full.log"
            check "full disk: the list changed" cmp -s "$top/before" "$top/after"
            check "full disk: files left in the board: $(cat "$top/left")" test "$(cat "$top/left")" = USERLIST.BBS
            check "full disk: kavro's report is not on stderr" grep -q 'run-time error F6422' "$top/err"
            check "full disk: a copy of an unchanged list is kept" test -z "$(ls -A "$top/copies")"
        fi
    fi

    # The copies' folder cannot be made: no copy, so no purge.
    board_with "$top/nocopy" --count 300 --span 730
    cp "$top/nocopy/USERLIST.BBS" "$top/nocopy.before"
    echo "a file" >"$top/not-a-folder"
    local starts_before
    starts_before=$(starts)
    nightly --backups "$top/not-a-folder" "$top/nocopy" 365
    check "no copy: status $status, not 1" test "$status" = 1
    check "no copy: kavro was started" test "$(starts)" = "$starts_before"
    check "no copy: the list changed" cmp -s "$top/nocopy.before" "$top/nocopy/USERLIST.BBS"
    check "no copy: log: $(last_log "$top/nocopy/kavro-nightly.log")" \
        grep -q ' days=365 failure status=1 copy=none report="cannot copy USERLIST.BBS into ' "$top/nocopy/kavro-nightly.log"

    # The log cannot be written: nothing else happens either.
    nightly --log "$top/not-a-folder/log" "$top/nocopy" 365
    check "no log: status $status, not 1" test "$status" = 1
    check "no log: kavro was started" test "$(starts)" = "$starts_before"
    check "no log: the list changed" cmp -s "$top/nocopy.before" "$top/nocopy/USERLIST.BBS"
}

# The copy is the list as it was, owner-only, in an owner-only folder; the newest --keep copies
# stay, and nothing but copies is ever deleted there.
case_copy_and_retention() {
    board_with "$top/board" --count 300 --span 730
    cp "$top/board/USERLIST.BBS" "$top/before"
    mkdir -p "$top/board/kavro-backups"
    local old
    for old in 20261101-033000 20261201-033000 20261210-033000 20261215-033000 20261220-033000; do
        echo "old $old" >"$top/board/kavro-backups/USERLIST-$old.BBS"
    done
    echo "mine" >"$top/board/kavro-backups/notes.txt"
    echo "mine" >"$top/board/kavro-backups/USERLIST-saved.BBS"
    nightly --keep 3 "$top/board" 365
    check "status $status" test "$status" = 0
    local copies
    copies=$(cd "$top/board/kavro-backups" && printf '%s ' USERLIST-2*.BBS)
    check "copies kept: $copies" \
        test "$copies" = "USERLIST-20261215-033000.BBS USERLIST-20261220-033000.BBS USERLIST-20261222-033000.BBS "
    local copy=$top/board/kavro-backups/USERLIST-20261222-033000.BBS
    check "the copy is not the list as it was" cmp -s "$top/before" "$copy"
    check "the copy's mode is $(stat -c %a "$copy")" test "$(stat -c %a "$copy")" = 600
    check "other files were deleted" test -f "$top/board/kavro-backups/notes.txt"
    check "other files were deleted" test -f "$top/board/kavro-backups/USERLIST-saved.BBS"
    check "the log does not name the copy" grep -q " copy=$copy board=" "$top/board/kavro-nightly.log"

    # A folder the script makes itself is its owner's alone; a run that changes nothing keeps
    # no copy; two copies in the same second get different names.
    board_with "$top/fresh" --count 300 --span 730
    nightly "$top/fresh" 365
    check "fresh: the copies' folder's mode is $(stat -c %a "$top/fresh/kavro-backups")" \
        test "$(stat -c %a "$top/fresh/kavro-backups")" = 700
    nightly "$top/fresh" 365
    check "nothing to do: status $status" test "$status" = 3
    check "nothing to do: a copy was kept" test "$(find "$top/fresh/kavro-backups" -type f | wc -l)" = 1
    check "nothing to do: the log names a copy" grep -q 'nothing-to-do status=3 .*copy=none ' "$top/fresh/kavro-nightly.log"
    board_with "$top/fresh" --count 300 --span 730 --seed 2
    nightly "$top/fresh" 365
    copies=$(cd "$top/fresh/kavro-backups" && printf '%s ' *)
    check "same second: $copies" test "$copies" = "USERLIST-20261222-033000-2.BBS USERLIST-20261222-033000.BBS "
}

# The log grows by one line per run, in order, and names the day count of each.
case_log_lines() {
    board_with "$top/board" --count 300 --span 730
    nightly "$top/board" 600
    nightly "$top/board" 600
    nightly "$top/board" 365
    mkdir "$top/board/USERLIST.BBS.moved" && mv "$top/board/USERLIST.BBS" "$top/board/USERLIST.BBS.moved/"
    nightly "$top/board" 365
    local stamp='[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} [+-][0-9]{4}'
    local pattern
    pattern="^$stamp days=600 sorted status=0 processed=300 deleted=[0-9]+ kept=[0-9]+ copy=$top/board/kavro-backups/USERLIST-[0-9-]+\.BBS board=$top/board
$stamp days=600 nothing-to-do status=3 processed=[0-9]+ deleted=0 copy=none board=$top/board
$stamp days=365 sorted status=0 processed=[0-9]+ deleted=[0-9]+ kept=[0-9]+ copy=[^ ]+ board=$top/board
$stamp days=365 not-found status=5 copy=none board=$top/board$"
    local log
    log=$(cat "$top/board/kavro-nightly.log")
    [[ $log =~ $pattern ]] || fail "the log is:
$log"
    check "the log's mode is $(stat -c %a "$top/board/kavro-nightly.log")" \
        test "$(stat -c %a "$top/board/kavro-nightly.log")" = 600
}

# A preview shows who would go and the totals, exits as the run would, and leaves the board
# (list, folder, log, copies) exactly as it was and nothing behind in the temporary folder.
case_preview() {
    local name days want args
    while read -r name days want args; do
        local dir=$top/$name
        if [[ $args == none ]]; then mkdir -p "$dir"; else
            # shellcheck disable=SC2086
            board_with "$dir" $args
        fi
        echo "an old line" >"$dir/kavro-nightly.log"
        local before
        before=$(snapshot "$dir")
        nightly --preview "$dir" "$days"
        check "$name: status $status, not $want" test "$status" = "$want"
        check "$name: the board changed" test "$(snapshot "$dir")" = "$before"
        check "$name: left in the temporary folder: $(ls -A "$TMPDIR")" test -z "$(ls -A "$TMPDIR")"
        check "$name: starts wrong: $(head -n 1 "$top/out")" \
            grep -qx "Preview of $dir/USERLIST.BBS with $days days; nothing of the board is changed." "$top/out"
        if [[ -f $dir/USERLIST.BBS ]]; then
            cp -r "$dir" "$top/$name.direct"
            direct_kavro "$top/$name.direct" "$days"
            check "$name: the totals differ" \
                test "$(grep '^Processed ' "$top/out")" = "$(grep '^Processed ' "$top/direct.txt")"
            if ((want == 0)); then
                check "$name: the deleted users differ" \
                    test "$(sed -n '/^Would be deleted:$/,/^Processed /p' "$top/out" | sed '1d;$d')" = \
                    "$(grep ' Deleted\.$' "$top/direct.txt")"
                check "$name: no one deleted" grep -q ' Deleted\.$' "$top/out"
            fi
        fi
    done <<'CASES'
sorted    365 0 --count 300 --span 730
nothing   730 3 --count 300 --span 730
too_many  30  4 --count 1200 --many-kept
not_found 365 5 none
CASES
    nightly --preview "$top/sorted" 365
    check "sorted: the outcome: $(tail -n 1 "$top/out")" \
        grep -Eq '^A run now would delete these [0-9]+ users and write the [0-9]+ others back sorted\.$' "$top/out"
}

# A signal to the script while kavro runs: kavro (in the same process group) ends, the log
# says interrupted, the copy of the changed list stays, and the script ends by that signal.
case_interrupted() {
    command -v setsid >/dev/null || skip "setsid is missing (util-linux)"
    board_with "$top/board" --count 300 --span 730
    cp "$top/board/USERLIST.BBS" "$top/before"
    # The signal comes from the process group itself, so it arrives while kavro is running.
    local killer=$top/kavro-then-term
    cat >"$killer" <<KILLER
#!/bin/bash
LD_PRELOAD=$faketime FAKETIME="@$Today 03:30:00" "$KAVRO" "\$@"
kill -s TERM 0
sleep 5
KILLER
    chmod +x "$killer"
    status=0
    setsid -w "$NIGHTLY" --kavro "$killer" \
        "$top/board" 365 >"$top/out" 2>"$top/err" || status=$?
    check "status $status, not 143 (SIGTERM)" test "$status" = 143
    check "log: $(last_log "$top/board/kavro-nightly.log")" \
        grep -Eq " days=365 interrupted status=143 signal=SIGTERM copy=$top/board/kavro-backups/USERLIST-[0-9-]+\.BBS board=" \
        "$top/board/kavro-nightly.log"
    check "the copy is not the list as it was" cmp -s "$top/before" "$top/board/kavro-backups/"USERLIST-*.BBS
    check "left in the temporary folder: $(ls -A "$TMPDIR")" test -z "$(ls -A "$TMPDIR")"
}

# A second kavro run holds the board: kavro is refused, the script ends with 6 (busy) and logs
# kavro's report; the run that holds the board then ends as kavro alone would.
case_busy_second_run() {
    board_with "$top/board" --count 8000 --span 730
    cp -r "$top/board" "$top/direct"
    direct_kavro "$top/direct" 30
    # The first run's console output goes into a pipe read only at the end: the user lines of
    # the purge fill it many times over, so the run waits in the purge with the board held.
    mkfifo "$top/pipe"
    (cd "$top/board" && printf '\n30\n' | LD_PRELOAD=$faketime FAKETIME="@$Today 03:30:00" \
        "$KAVRO" >"$top/pipe" 2>"$top/first.err") &
    local first=$!
    exec 3<"$top/pipe"
    local i
    for ((i = 0; i < 200; i++)); do
        compgen -G "$top/board/ZZ*" >/dev/null && break
        sleep 0.05
    done
    sleep 0.3
    check "the first run is not held in its purge" kill -0 "$first"
    check "the first run made no scratch file" compgen -G "$top/board/ZZ*" >/dev/null

    nightly "$top/board" 365
    check "status $status, not 6" test "$status" = 6
    check "log: $(last_log "$top/board/kavro-nightly.log")" \
        grep -Eq "^$Today 03:30:[0-9]{2} [+-][0-9]{4} days=365 busy status=6 .*report=\"run-time error F6414: OPEN\(USERLIST.BBS\)\"" \
        "$top/board/kavro-nightly.log"
    check "not said on stderr: $(cat "$top/err")" grep -q "kavro-nightly: .*: busy (status 6)" "$top/err"

    timeout 60 cat <&3 >"$top/first.out"
    exec 3<&-
    local rc=0
    wait "$first" || rc=$?
    check "the first run: status $rc, $(cat "$top/first.err")" test "$rc" = 0
    check "the first run did not finish" grep -q "I'm done!" "$top/first.out"
    check "the list is not what the first run alone makes of it" \
        cmp -s "$top/direct/USERLIST.BBS" "$top/board/USERLIST.BBS"
    check "run files left: $(cd "$top/board" && echo ZZ* KV*)" \
        test -z "$(find "$top/board" -maxdepth 1 \( -name 'ZZ*' -o -name 'KV*' \) -print)"
}

"case_$case_name"
if ((failures)); then
    echo "$case_name: $failures checks failed" >&2
    exit 1
fi
echo "$case_name: passed"
