#!/bin/sh
# Makes sure the Debian packages of the given roles in deps.txt are installed:
# scripts/deps.sh build run [vnc] [test] [all] [drivers]; with no role, those
# of build, run and test (vnc is run.sh --vnc's, drivers CI's driver
# matrix's alone). As root it installs
# the missing ones, otherwise it prints the line that would: with sudo where
# sudo is installed, else through su, which asks for root's password.
set -e
here=$(cd "$(dirname "$0")/.." && pwd)
[ $# -gt 0 ] || set -- build run test
wanted=""
for role in "$@"; do
    wanted="$wanted $(awk -v role="$role" '$1 == role { print $2 }' "$here/deps.txt")"
done
missing=""
for p in $wanted; do
    # A package may serve several roles; it is named once.
    case " $missing " in *" $p "*) continue ;; esac
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1; then
        echo "Missing Debian packages. Install them with:" >&2
        echo "  sudo apt-get install$missing" >&2
    else
        echo "Missing Debian packages. Install them as root (su asks for root's password):" >&2
        echo "  su -c 'apt-get install$missing'" >&2
    fi
    exit 1
fi
export DEBIAN_FRONTEND=noninteractive
# A mirror that drops a connection now and then costs a retry, not the run.
retries="-o Acquire::Retries=5"
count=$(echo $missing | wc -w)
echo "-- updating the package lists"
apt-get $retries update -qq
echo "-- installing $count packages (a minute or more on a fresh machine):$missing"
# A line for each of the packages asked for as it is set up, so a long
# install shows progress without the dozens of libraries they pull in.
apt-get $retries install -y -q --no-install-recommends $missing |
    awk -v want=" $missing " '/^Setting up / {
        split($3, name, ":")
        if (index(want, " " name[1] " ")) { print "   set up " name[1]; fflush() }
    }'
# The pipe hides apt-get's status; what counts is whether everything is there.
for p in $missing; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || {
        echo "could not install $p: see apt-get install $p" >&2
        exit 1
    }
done
