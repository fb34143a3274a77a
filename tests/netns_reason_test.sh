#!/bin/sh
# What scripts/netns.sh finds where a user who is not root cannot make a
# private network namespace, each place made for real:
#   sh tests/netns_reason_test.sh SOURCE_DIR chroot    two chroots, one below
#       a mount point, one whose root is a mount point of its own;
#   sh tests/netns_reason_test.sh SOURCE_DIR settings  a user namespace
#       whose user.max_user_namespaces is 0.
# Making them needs root; where a place cannot be made, the test says why
# and is skipped (status 77). The chroot case also runs the settings case as
# root in a chroot, where it is skipped, and checks the reason it gives.
set -e
source=$1
place=$2
[ "$(id -u)" -eq 0 ] || { echo "skipped: making these places needs root"; exit 77; }
case $place in
    chroot)
        # The chroots' mounts are made in a mount namespace whose mounts
        # reach no other; that takes / being a mount point, which in a
        # chroot below one it is not.
        unshare -m --propagation private true 2>/dev/null ||
            { echo "skipped: / is no mount point here (a chroot below one), so the chroots' mounts could reach other namespaces"; exit 77; }
        ;;
    settings) ;;
    *)
        echo "usage: sh tests/netns_reason_test.sh SOURCE_DIR chroot|settings" >&2
        exit 2
        ;;
esac
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
nobody="setpriv --reuid=65534 --regid=65534 --clear-groups"
# The finding runs as nobody, who may not reach the source tree (a clone in
# a directory of root's own): it runs from a copy nobody can read.
chmod a+rx "$dir"
cp "$source/scripts/netns.sh" "$dir/netns.sh"
chmod a+r "$dir/netns.sh"

# The kernel refuses a user namespace in a chroot, even to root; root can
# make a network namespace there, so the finding that says why is a user's.
if [ $place = settings ] && ! said=$(unshare -U true 2>&1); then
    said=$(echo "$said" | sed -n '1s/^unshare: unshare failed: //p')
    found=$($nobody sh "$dir/netns.sh" | head -n 1)
    echo "skipped: root here cannot make a user namespace (unshare -U says: ${said:-it fails}); a user who is not root finds: ${found:-nothing in the way}"
    exit 77
fi

# expect CASE STATUS PATTERN: the finding ($dir/out) and its status, against
# what this place must give.
expect() {
    if [ "$2" -ne 1 ] || [ "$(wc -l <"$dir/out")" -ne 2 ] || ! grep -q -- "$3" "$dir/out"; then
        echo "$1: status $2, wanted 1 and two lines, the first matching '$3':"
        cat "$dir/out"
        exit 1
    fi
    echo "$1: $(head -n 1 "$dir/out")"
}

if [ $place = chroot ]; then
    # A chroot: /usr and /etc (where awk's alternative is) bound into a
    # directory, with /proc and /dev. In a mount and PID namespace of its own,
    # so that nothing is left mounted, its PID 1 outside the chroot as a
    # machine's init is.
    mkdir "$dir/root" "$dir/root/usr" "$dir/root/etc" "$dir/root/proc" "$dir/root/dev" \
        "$dir/root/tmp" "$dir/root/src" "$dir/root/src/scripts" "$dir/root/src/tests"
    chmod 1777 "$dir/root/tmp"
    for top in bin lib lib64 sbin; do
        if [ -L /$top ]; then
            ln -s "$(readlink /$top)" "$dir/root/$top"
        elif [ -d /$top ]; then
            mkdir "$dir/root/$top"
        fi
    done
    cp "$dir/netns.sh" "$dir/root/netns.sh"
    # This test and the finding, as a tree the chroot's root runs them from.
    cp "$dir/netns.sh" "$dir/root/src/scripts/netns.sh"
    cp "$0" "$dir/root/src/tests/netns_reason_test.sh"
    # in_chroot MOUNTED COMMAND...: COMMAND's output in the chroot, into
    # $dir/out, and its status; with MOUNTED yes the chroot's root is a mount
    # point of its own (a directory bound onto itself), as schroot makes one.
    in_chroot() {
        status=0
        mounted=$1
        shift
        unshare -m -p -f --propagation private sh -c '
            root=$1 mounted=$2
            shift 2
            [ $mounted = no ] || mount --bind "$root" "$root"
            mount --bind /usr "$root/usr"
            mount --bind /etc "$root/etc"
            for top in bin lib lib64 sbin; do
                [ -L /$top ] || [ ! -d /$top ] || mount --bind /$top "$root/$top"
            done
            mount -t proc proc "$root/proc"
            mount --rbind /dev "$root/dev"
            chroot "$root" "$@"
        ' sh "$dir/root" "$mounted" "$@" >"$dir/out" 2>&1 || status=$?
    }
    in_chroot no $nobody sh /netns.sh
    expect "chroot below a mount point" $status "^this is a chroot (no mount on / in /proc/self/mountinfo).*Operation not permitted"
    in_chroot yes $nobody sh /netns.sh
    expect "chroot on a mount point" $status "^this is a chroot (its root is $dir/root, as PID 1 sees it).*Operation not permitted"
    # Root there has no user namespace either: the settings case is skipped,
    # and says what stands in the way.
    in_chroot yes sh /src/tests/netns_reason_test.sh /src settings
    if [ $status -ne 77 ] || ! grep -q "^skipped: root here cannot make a user namespace (unshare -U says: Operation not permitted); a user who is not root finds: this is a chroot (its root is $dir/root, as PID 1 sees it)" "$dir/out"; then
        echo "settings as root in a chroot: status $status, wanted 77 and the chroot named:"
        cat "$dir/out"
        exit 1
    fi
    echo "settings as root in a chroot: $(cat "$dir/out")"
    exit 0
fi

# A user namespace (root of its own, every user ID mapped through) in which
# root turns user namespaces off for itself and the users under it. The maps
# are written once the namespace exists; the shell started before then runs
# without capabilities in it, so it starts another that has them.
mkfifo "$dir/mapped"
unshare -U sh -c '
    read go <"$1"
    exec sh -c "echo 0 >/proc/sys/user/max_user_namespaces && exec $3 sh \"$2/netns.sh\""
' sh "$dir/mapped" "$dir" "$nobody" >"$dir/out" 2>&1 &
inside=$!
i=0
until [ "$(readlink /proc/$inside/ns/user)" != "$(readlink /proc/self/ns/user)" ]; do
    kill -0 $inside 2>/dev/null || { cat "$dir/out"; echo "unshare -U ended"; exit 1; }
    i=$((i + 1))
    [ $i -lt 100 ] || { echo "unshare -U made no user namespace within 10 s"; exit 1; }
    sleep 0.1
done
echo "0 0 65536" >/proc/$inside/uid_map
echo "0 0 65536" >/proc/$inside/gid_map
echo go >"$dir/mapped"
status=0
wait $inside || status=$?
expect max_user_namespaces $status "^user namespaces are turned off: user.max_user_namespaces is 0 (unshare -U says: No space left on device)"
