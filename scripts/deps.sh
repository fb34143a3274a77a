#!/bin/sh
# Makes sure the Debian packages of the given roles in deps.txt are installed:
# scripts/deps.sh build run [vnc] [test] [all] [drivers]; with no role, those
# of build, run and test (vnc is run.sh --vnc's, drivers CI's driver
# matrix's alone). As root it installs the missing ones; otherwise it prints
# the line that would, the same way (the package lists updated first, no
# recommended packages, no question): with sudo where sudo is installed,
# else through su, which asks for root's password. A package deps.txt marks
# with ? is left out where the release's package lists do not have it, and
# that is said.
here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/scripts/ci-common.sh"
[ $# -gt 0 ] || set -- build run test
wanted=""
for role in "$@"; do
    wanted="$wanted $(awk -v role="$role" '$1 == role { print $2 }' "$here/deps.txt")"
done
# missing: the packages to install; optional: those marked ?, not installed,
# which only the package lists can tell to install or leave out.
missing=""
optional=""
named=""
for p in $wanted; do
    name=${p%\?}
    # A package may serve several roles; it is named once.
    case " $named " in *" $name "*) continue ;; esac
    named="$named $name"
    installed "$name" && continue
    case $p in
        *\?) optional="$optional $name" ;;
        *) missing="$missing $name" ;;
    esac
done

# Whether the package lists have a version of $1 to install.
available() {
    apt-cache policy "$1" 2>/dev/null | grep -q '^  Candidate: [^(]'
}
# Whether there are package lists at all (a root just made by debootstrap
# has none until apt-get update).
lists() {
    apt-cache policy 2>/dev/null | grep -q ' Packages$'
}
# Moves each optional package the lists have into missing; says which are
# left out.
sort_optional() {
    absent=""
    for p in $optional; do
        if available "$p"; then
            missing="$missing $p"
        else
            absent="$absent $p"
        fi
    done
    optional=""
    [ -n "$absent" ] || return 0
    if lists; then
        echo "-- not in this release's packages, so left out (what needs it is skipped):$absent"
    else
        echo "-- no package lists here (apt-get update makes them) to tell whether the release has these, so left out:$absent"
    fi
}

# Known without updating: an optional package the lists have, or lack where
# there are lists.
if [ -n "$optional" ] && lists; then
    sort_optional
fi
[ -z "$missing$optional" ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
    [ -z "$optional" ] || sort_optional
    [ -n "$missing" ] || exit 0
    install="apt-get install -y --no-install-recommends$missing"
    if command -v sudo >/dev/null 2>&1; then
        echo "Missing Debian packages. Install them with:" >&2
        echo "  sudo apt-get update && sudo $install" >&2
    else
        echo "Missing Debian packages. Install them as root (su asks for root's password):" >&2
        echo "  su -c 'apt-get update && $install'" >&2
    fi
    exit 1
fi
echo "-- updating the package lists"
apt_get update -qq
[ -z "$optional" ] || sort_optional
[ -n "$missing" ] || exit 0
count=$(echo $missing | wc -w)
packages=packages
[ "$count" -eq 1 ] && packages=package
echo "-- installing $count $packages (a minute or more on a fresh machine):$missing"
# A line for each of the packages asked for as it is set up, so a long
# install shows progress without the dozens of libraries they pull in.
apt_get install -y -q --no-install-recommends $missing |
    awk -v want=" $missing " '/^Setting up / {
        split($3, name, ":")
        if (index(want, " " name[1] " ")) { print "   set up " name[1]; fflush() }
    }'
# The pipe hides apt-get's status; what counts is whether everything is there.
for p in $missing; do
    installed "$p" || {
        echo "could not install $p: see apt-get install $p" >&2
        exit 1
    }
done
