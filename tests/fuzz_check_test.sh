#!/bin/sh
# The fuzz step's verdict (scripts/ci.d/50-fuzz.sh) on stand-in targets, each
# behaving as a libFuzzer target may: sh tests/fuzz_check_test.sh SOURCE_DIR.
# Each case names what the framing, parser and arguments targets do, and
# which of them the step must fail on ("-": none, so it must pass).
set -e
source=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir -p "$dir/fuzz/corpus-table"
: >"$dir/fuzz/corpus-table/seed"

# Writes the stand-in target NAME_fuzz that does WHAT: ok (a run that ends as
# asked, 5,000 inputs), few (ends as asked after 7, its seeds), silent (ends
# with 0 and no DONE line), failed (ends as asked, then with status 1 and no
# finding), killed (dies by SIGKILL, writing nothing), finding (a crash,
# written as libFuzzer writes one), unstartable (no program at all).
standin() {
    target="$dir/fuzz/$1_fuzz"
    case $2 in
        ok) body='echo "#5000	DONE   cov: 9 ft: 9 corp: 3/9b"; echo "Done 5000 runs in 1 second(s)"' ;;
        few) body='echo "#7	DONE   cov: 9 ft: 9 corp: 3/9b"' ;;
        silent) body='exit 0' ;;
        failed) body='echo "#5000	DONE   cov: 9 ft: 9 corp: 3/9b"; exit 1' ;;
        killed) body='echo "#4000	NEW    cov: 9"; kill -9 $$' ;;
        finding) body=': >crash-1; echo "==1==ERROR: AddressSanitizer"; echo "artifact_prefix='"'./'"'; Test unit written to ./crash-1"; exit 1' ;;
        unstartable) echo "not a program" >"$target"; chmod -x "$target"; return ;;
    esac
    printf '#!/bin/sh\n%s\n' "$body" >"$target"
    chmod +x "$target"
}

failures=0
while read -r framing parser arguments failing; do
    standin framing $framing
    standin parser $parser
    standin arguments $arguments
    rm -f "$dir/fuzz"/crash-*
    status=0
    MOVRA_FUZZ_BUILD=$dir MOVRA_FUZZ_PREBUILT=yes sh "$source/scripts/ci.d/50-fuzz.sh" 1 >"$dir/out" 2>&1 || status=$?
    case="$framing $parser $arguments"
    if [ "$failing" = - ]; then
        [ $status -eq 0 ] || { cat "$dir/out"; echo "FAIL: $case: status $status, not 0"; failures=$((failures + 1)); }
        continue
    fi
    [ $status -ne 0 ] || { cat "$dir/out"; echo "FAIL: $case: passed"; failures=$((failures + 1)); }
    for target in framing parser arguments; do
        named=no
        grep -q "^${target}_fuzz \(failed without a finding\|found a fault\)" "$dir/out" && named=yes
        case ",$failing," in *",$target,"*) want=yes ;; *) want=no ;; esac
        [ $named = $want ] || { cat "$dir/out"; echo "FAIL: $case: ${target}_fuzz named as failing: $named"; failures=$((failures + 1)); }
    done
done <<'CASES'
ok ok ok -
unstartable few killed framing,parser,arguments
ok silent ok parser
ok ok failed arguments
finding ok ok framing
CASES
[ $failures -eq 0 ]
