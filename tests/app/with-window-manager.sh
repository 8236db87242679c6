#!/bin/sh
# Runs a test program on a virtual X server with a window manager (openbox), for the tests
# where stacking, focus, frames and sizes are the point. Without the X tools it reports a
# skip (exit code 77) and runs nothing.
#   with-window-manager.sh PROGRAM [ARGS...]
set -u
for tool in xvfb-run openbox xprop xwininfo wmctrl; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "SKIP: $tool is not installed (sh tools/setup.sh installs it); nothing run under X"
        exit 77
    fi
done
export QT_QPA_PLATFORM=xcb
exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" sh -c '
    openbox --sm-disable >/dev/null 2>&1 &
    wm=$!
    # The window manager is ready once it has claimed the screen.
    i=0
    while [ $i -lt 100 ] && ! xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; do
        sleep 0.1
        i=$((i + 1))
    done
    "$@"
    code=$?
    kill $wm 2>/dev/null
    wait $wm 2>/dev/null
    exit $code
' with-window-manager "$@"
