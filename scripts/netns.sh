#!/bin/sh
# Whether this user can make a private network namespace, as the end-to-end
# and stress tests and the VNC check do (as root, or in a user namespace of
# its own): sh scripts/netns.sh. Exits 0 if it can. Otherwise exits 1 and
# prints two lines: what stands in the way here, as found by trying and by
# reading the kernel's settings, and what would allow it.
unshare -n true 2>/dev/null && exit 0
unshare -U -n true 2>/dev/null && exit 0

# What unshare(1) says when it fails, less its own name ("Operation not
# permitted", or "No space left on device" where the count of user
# namespaces is used up); "" when it succeeds.
said() {
    out=$("$@" 2>&1 >/dev/null) && return 0
    out=$(echo "$out" | sed -n '1s/^unshare: unshare failed: //p')
    echo "${out:-it fails}"
}
# The file's first line, or "" where it is missing (an older kernel, or a
# kernel without that switch).
setting() {
    cat "$1" 2>/dev/null | head -n 1
}

# CAP_SYS_ADMIN, capability 21, which a network namespace needs without a
# user namespace of its own.
admin=no
caps=$(sed -n 's/^CapEff:[[:space:]]*//p' /proc/self/status 2>/dev/null)
[ -n "$caps" ] && [ $(((0x$caps >> 21) & 1)) -eq 1 ] && admin=yes
userns_error=$(said unshare -U true)
netns_error=$(said unshare -U -n true)
max=$(setting /proc/sys/user/max_user_namespaces)
clone=$(setting /proc/sys/kernel/unprivileged_userns_clone)
apparmor=$(setting /proc/sys/kernel/apparmor_restrict_unprivileged_userns)
# The kernel refuses a user namespace to a process whose root directory is
# not the root of its mount namespace. /proc/PID/mountinfo lists the mounts
# under that process's root, each by an ID, with its mount point as seen
# from there: in a chroot below a mount point, no mount is on / here; in one
# whose root is a mount point of its own (as schroot makes), PID 1, outside
# it, sees that mount elsewhere than on /. Where PID 1 is in another mount
# namespace it lists other IDs, and tells nothing ("unseen").
chroot=unknown
where=""
if [ -r /proc/self/mountinfo ]; then
    rootMount=$(awk '$5 == "/" { id = $1 } END { print id }' /proc/self/mountinfo)
    if [ -z "$rootMount" ]; then
        chroot=yes
        where="no mount on / in /proc/self/mountinfo"
    else
        seen=$(awk -v id="$rootMount" '$1 == id { print $5 }' /proc/1/mountinfo 2>/dev/null)
        case $seen in
            /) chroot=no ;;
            "") chroot=unseen ;;
            *)
                chroot=yes
                where="its root is $seen, as PID 1 sees it"
                ;;
        esac
    fi
fi
if [ "$(id -u)" -eq 0 ] && [ $admin = no ]; then
    echo "root here lacks CAP_SYS_ADMIN (CapEff $caps), as in a container started without it, and a user namespace does not help either (unshare -U -n says: $netns_error)."
    echo "Start the container with CAP_SYS_ADMIN (docker run --cap-add SYS_ADMIN, or --privileged)."
elif [ "$(id -u)" -eq 0 ]; then
    echo "root here has CAP_SYS_ADMIN, yet unshare -n says: $(said unshare -n true); a container's policy (a seccomp profile) refuses network namespaces."
    echo "Run ./test.sh in a container or on a machine that allows them."
elif [ $chroot = unknown ]; then
    echo "unshare -U -n says: $netns_error; /proc is not mounted, so neither the kernel's settings nor whether this is a chroot can be read."
    echo "Mount /proc (as root: mount -t proc proc /proc) and run again, or run ./test.sh as root."
elif [ -z "$userns_error" ]; then
    # A user namespace alone can be made; the network namespace in it is
    # what is refused.
    if [ "$apparmor" = 1 ]; then
        echo "a user namespace can be made, but AppArmor denies it the capabilities a network namespace needs (kernel.apparmor_restrict_unprivileged_userns is 1)."
        echo "Run ./test.sh as root, or as root: sysctl -w kernel.apparmor_restrict_unprivileged_userns=0."
    else
        echo "a user namespace can be made, but not a network namespace in it (unshare -U -n says: $netns_error): a security policy here refuses it."
        echo "Run ./test.sh as root."
    fi
elif [ $chroot = yes ]; then
    echo "this is a chroot ($where), and the kernel refuses user namespaces in a chroot whatever its settings (unshare -U says: $userns_error)."
    echo "Run ./test.sh as root in the chroot, or outside it, or in a container in place of the chroot."
elif [ "$max" = 0 ]; then
    echo "user namespaces are turned off: user.max_user_namespaces is 0 (unshare -U says: $userns_error)."
    echo "Run ./test.sh as root, or as root: sysctl -w user.max_user_namespaces=10000 (on the host, if this is a container)."
elif [ "$userns_error" = "No space left on device" ]; then
    echo "this user's count of user namespaces is used up: user.max_user_namespaces is $max (unshare -U says: $userns_error)."
    echo "Run ./test.sh as root, or when fewer user namespaces are in use, or as root: raise user.max_user_namespaces (sysctl -w)."
elif [ "$clone" = 0 ]; then
    echo "unprivileged user namespaces are turned off: kernel.unprivileged_userns_clone is 0 (unshare -U says: $userns_error)."
    echo "Run ./test.sh as root, or as root on the host: sysctl -w kernel.unprivileged_userns_clone=1."
elif [ $chroot = unseen ]; then
    echo "the kernel allows user namespaces (user.max_user_namespaces is ${max:-unset}${clone:+, kernel.unprivileged_userns_clone $clone}), yet unshare -U says: $userns_error; PID 1 is in another mount namespace, so whether this is a chroot cannot be told: a chroot, or a container's policy (a seccomp profile), refuses them."
    echo "Run ./test.sh as root, or outside the chroot, or in a container that allows user namespaces."
else
    echo "the kernel allows user namespaces (user.max_user_namespaces is ${max:-unset}${clone:+, kernel.unprivileged_userns_clone $clone}) and this is no chroot, yet unshare -U says: $userns_error; a container's policy (a seccomp profile, as Docker's default) refuses them."
    echo "Run ./test.sh as root in the container, or start the container with user namespaces allowed."
fi
exit 1
