#!/bin/bash
# CI's driver matrix: bash .ci/drivers.sh
# ./test.sh runs every end-to-end test on one driver, Mesa's llvmpipe under
# Xvfb (and, within the suite, on the stand-in drivers: flipping,
# multisampled, without framebuffers). This runs a subset of them, the
# geometry of the picture, stretching, random streams of commands against
# the picture model (pending writes among them), fully written rows copied
# straight into the canvas, a driver that hands marks over only at a flush,
# exposes, the close button,
# the window destroyed by another client (and the program's X error handler
# there), the window answered while reports wait for a reader, and the
# program at rest (its wake-ups, and what wakes it), again on each of these
# variations, with the plain build, against the installed SDL 1.2 and, on
# Debian 12, against sdl12-compat too:
#   softpipe  Mesa's second software rasterizer, with rules of its own
#   glthread  llvmpipe with Mesa's threaded front end, turned on by a drirc
#             file found through HOME (the environment variable would make
#             Mesa print a warning on standard error, which tests read)
#   zink      OpenGL over Vulkan, on lavapipe
#   xwayland  movra as an X client of Xwayland under a headless weston, as
#             on a Wayland desktop (without /dev/dri Xwayland draws in
#             software: the compositor's path, not a flipping one)
# Before each run, movra_renderer checks that the variation gets the driver
# it names. Installs the packages of deps.txt's drivers role. Expects
# ./test.sh to have built build-test-plain, and on Debian 12
# .ci/sdl12-compat.sh to have unpacked sdl12-compat (as .ci/run does).
here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/scripts/ci-common.sh"

"$here/scripts/deps.sh" drivers
build="$here/build-test-plain"
renderer="$build/tests/e2e/movra_renderer"
[ -x "$build/movra" ] && [ -x "$renderer" ] || fail "$build not built: run ./test.sh first"

# The SDL flavours: the installed SDL 1.2 (empty), and sdl12-compat's
# directory for LD_LIBRARY_PATH where the installed one is not sdl12-compat.
flavours=("")
. /etc/os-release
if [ "${VERSION_CODENAME:-}" = bookworm ]; then
    library=$(find "$here/build-sdl12-compat/root" -name 'libSDL-1.2.so.0' 2>/dev/null | head -1)
    [ -n "$library" ] || fail "sdl12-compat not unpacked in build-sdl12-compat: run .ci/sdl12-compat.sh first"
    flavours+=("$(dirname "$library")")
fi

scratch=$(mktemp -d /tmp/movra-drivers-XXXXXX)
trap 'rm -rf "$scratch"' EXIT
mkdir -m 700 "$scratch/runtime"
mkdir "$scratch/home"
cat >"$scratch/home/.drirc" <<'EOF'
<driconf>
  <device>
    <application name="all">
      <option name="mesa_glthread" value="true"/>
    </application>
  </device>
</driconf>
EOF

# The subset, by ctest names; each group must name at least one test, so
# that a renamed test fails here instead of dropping out of the matrix.
picture='Commands/Picture\.ShownAfterFlush/'
groups=(
    "${picture}(OnePixel|CanvasCorners|PixelsAtEdgesOffCanvasAndClamped|RectangleBothEndsIncluded|ReversedCornersFillOnlyBetween|ClippedToCanvas|LaterFillCovers|ClearErasesEarlierDrawing)_Default "
    "${picture}((WideWindowStretches|SmallWindowShrinks|CentreOnEdgeShowsTheLaterPixel)_Default|(CanvasCorners|RectangleBothEndsIncluded)_(Wide|Stretched700x300|MultisampledWide|Multisampled700x300)) "
    "${picture}(ClearDropsWhatWaits|LastWriteToAPixelWins|HandfulBesideDrawing)_Default "
    'Commands/Stream\.EveryPictureShownIsTheCommandsInOrder/(Default|Wide|Stretched700x300|Flipping|Multisampled|MultisampledWide|Multisampled700x300|LazyFences|NoFramebuffer|NoFramebufferWide) '
    'Commands/FullRows\.'
    'LazyFences\.'
    'ServerTest\.(NothingVisibleBeforeFlush|ExposePresentsDrawing|NoClientAcceptedOnceTheWindowIsDestroyed|OwnErrorHandlerInPlaceWheneverItPresents|WatchRefusedLeavesNothingOfItInPlace)$'
    'Lifecycle/StalledReader\.'
    'Rest/'
    'Drivers/Flipping\.(IncrementalDrawingAccumulates|ExposeAfterFlushKeepsThePicture|ExposeShowsDrawingNotYetPresented|CloseButtonPresentsThePicture)/'
    'Window/EndsCleanly\.WithStatusZero/CloseButton '
    'Lifecycle/WindowDestroyed\.'
    'Lifecycle/ErrorElsewhere\.'
)
subset=""
for group in "${groups[@]}"; do
    count=$(cd "$build" && ctest -N -R "$group" | sed -n 's/^Total Tests: //p')
    [ "${count:-0}" -gt 0 ] || fail "no test matches $group"
    subset="${subset:+$subset|}$group"
done

# Runs the subset on one variation: its NAME; its environment; what the
# renderer line of movra_renderer must match; whether Mesa's threaded front
# end must run (yes, or "" for either); the tests left out there (a regular
# expression, or ""); the SDL flavour.
run() {
    local name=$1 env=$2 renderer_line=$3 threaded=$4 excluded=$5 flavour=$6
    local label="$name, SDL 1.2"
    [ -z "$flavour" ] || label="$name, sdl12-compat"
    local flavourEnv=${flavour:+LD_LIBRARY_PATH=$flavour}
    echo "== $label"
    local report
    report=$(env $env $flavourEnv "$renderer" 2>"$scratch/renderer.err") ||
        fail "$label: movra_renderer failed: $(cat "$scratch/renderer.err")"
    echo "$report" | sed 's/^/   /'
    echo "$report" | grep -Eq "^renderer: $renderer_line" ||
        fail "$label: not the driver asked for (renderer $renderer_line)"
    [ -z "$threaded" ] || echo "$report" | grep -q "^threaded: $threaded" ||
        fail "$label: Mesa's threaded front end is not as asked for ($threaded)"
    if ! (cd "$build" && env $env $flavourEnv ctest --output-on-failure --no-tests=error \
        -j"$tests" -R "$subset" ${excluded:+-E "$excluded"}) >"$scratch/ctest.log" 2>&1; then
        cat "$scratch/ctest.log"
        fail "$label: tests failed"
    fi
    grep -E '^(100% tests passed|Total Test time)' "$scratch/ctest.log" | sed 's/^/   /'
}

for flavour in "${flavours[@]}"; do
    # softpipe offers no multisampled window, which the multisampled
    # stand-in asks for.
    run softpipe "GALLIUM_DRIVER=softpipe" softpipe "" 'Multisampled' "$flavour"
    run glthread "HOME=$scratch/home" llvmpipe yes "" "$flavour"
    run zink "MESA_LOADER_DRIVER_OVERRIDE=zink LIBGL_ALWAYS_SOFTWARE=1 XDG_RUNTIME_DIR=$scratch/runtime" \
        zink "" "" "$flavour"
    # Xwayland hands XTest's key presses to the program later than a client
    # message sent before them, so the close button and a key cannot arrive
    # in one drain of the program's events there, and the test that needs
    # them to would see the program end. Nor does Escape pressed through
    # XTest reach the window there at all (headless weston gives no X window
    # its keyboard), so the tests that press it are left out too.
    run xwayland "MOVRA_X_SERVER=xwayland" llvmpipe "" 'Flipping\.CloseButtonPresentsThePicture|/Escape' \
        "$flavour"
done
echo "drivers: every variation passed"
