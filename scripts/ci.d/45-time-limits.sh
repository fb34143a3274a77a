#!/bin/sh
# Checks that every test of the plain build test.sh made has a ctest time
# limit (TIMEOUT), so a hang fails its test instead of holding the suite:
# sh scripts/ci.d/45-time-limits.sh [BUILD_DIR]. Lists the tests without one.
here=$(cd "$(dirname "$0")/../.." && pwd)
. "$here/scripts/ci-common.sh"
build=${1:-$here/build-test-plain}
cd "$build"
ctest --show-only=json-v1 | python3 -c '
import json, sys
tests = json.load(sys.stdin)["tests"]
missing = [t["name"] for t in tests
           if not any(p["name"] == "TIMEOUT" for p in t.get("properties", []))]
if missing:
    sys.exit("tests without a time limit: " + ", ".join(missing))
print(len(tests), "tests, each with a time limit")
'
