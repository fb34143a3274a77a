# What the scripts of the tests, the checks and CI begin with, sourced once
# the script has found the tree's top:
#   here=$(cd "$(dirname "$0")/.." && pwd)
#   . "$here/scripts/ci-common.sh"
# Plain sh and bash both read it. ci_name (default: the script's file name)
# prefixes the script's messages.

# The first failing command ends the script; under bash, so do an unset
# variable and a failure anywhere in a pipe.
set -e
if [ -n "${BASH_VERSION:-}" ]; then
    set -uo pipefail
fi

ci_name=${ci_name:-$(basename "$0")}
ci_started=$(date +%s)

jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8
# Tests run two to a core: most of them wait (for an X server, a client, a
# timer) far longer than they compute.
tests=$((jobs * 2))

# What the script does next, with the time and the seconds since it began.
step() {
    echo "== $ci_name $(date -u +%T) (+$(($(date +%s) - ci_started)) s): $*"
}

fail() {
    echo "$ci_name: FAIL: $*" >&2
    exit 1
}

# The status of a check that cannot run here, as automake's tests have it:
# test.sh counts such a check as skipped, neither passed nor failed.
skipStatus=77

# Ends a check that cannot run here, saying why on one line.
skip() {
    echo "$ci_name: skipped: $*"
    exit $skipStatus
}

# Whether the Debian package $1 is installed.
installed() {
    dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

# apt-get asking no questions; a mirror that drops a connection now and then
# costs a retry, not the run.
apt_get() {
    DEBIAN_FRONTEND=noninteractive apt-get -o Acquire::Retries=5 "$@"
}
