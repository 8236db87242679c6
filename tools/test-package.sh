#!/bin/sh
# Builds the Debian package, unpacks it into a temporary root and runs what it holds: vdy-cli
# on the packaged demo catalogue, the settings order, and the program under a virtual screen
# until its main window shows. Nothing of the build folder is used after packing.
set -eu
cd "$(dirname "$0")/.."
build=${1:-build}
deb=$(sh tools/package.sh "$build" | tail -n 1)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root
dpkg-deb -x "$deb" "$root"
# A user of our own, so no settings of this machine's user take part.
export HOME="$work/home"
export XDG_CONFIG_HOME="$HOME/.config"
mkdir -p "$XDG_CONFIG_HOME"
cli=$root/usr/bin/vdy-cli
db=$root/usr/lib/vdy/vdy.mdb
fail() {
    echo "package test: $*" >&2
    exit 1
}

# The office and its Russian language pack, so that the offer opens in Russian.
dpkg-deb -f "$deb" Recommends | grep -q "libreoffice-calc, libreoffice-l10n-ru" ||
    fail "Recommends: no office or no Russian language pack"
"$cli" --version | grep -qx "vdy-cli [0-9.]*" || fail "vdy-cli --version"
"$root/usr/bin/vdy" --version | grep -qx "vdy [0-9.]*" || fail "vdy --version"
"$cli" --help | grep -q "^Commands:" || fail "vdy-cli --help"
"$cli" help select | grep -q -- "--pressure" || fail "vdy-cli help select"
desktop-file-validate "$root/usr/share/applications/vdy.desktop"
"$root/usr/bin/vdy-server" --help | grep -q -- "--password-file" || fail "vdy-server --help"
# The service's unit is in the package and nothing enables it.
unit=$root/usr/lib/systemd/system/vdy-server.service
[ -f "$unit" ] || fail "no vdy-server.service"
[ ! -d "$root/etc/systemd" ] || fail "the package enables a unit"
dpkg-deb -e "$deb" "$work/control"
! grep -qs "systemctl" "$work/control/"* || fail "a maintainer script runs systemctl"
for page in vdy vdy-cli vdy-server; do
    warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' man --warnings -E UTF-8 -l -Tutf8 \
        "$root/usr/share/man/man1/$page.1.gz" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "man page $page: $warnings"
done

# The selection on the packaged demo catalogue, with the packaged settings.
"$cli" select --db "$db" --series 0 --flow 20000 --pressure 800 >"$work/rows.csv" ||
    fail "vdy-cli select on the packaged catalogue"
head -n 1 "$work/rows.csv" | grep -q "^Num,Name" || fail "select: no header"
[ "$(wc -l <"$work/rows.csv")" -gt 1 ] || fail "select: no fan found"
# vdy-cli needs no Gui library; the drawing commands are made by vdy-cli-draw beside it.
program=$root/usr/lib/vdy
[ -x "$program/vdy-cli-draw" ] || fail "no vdy-cli-draw in the program folder"
# The service calls the selection library through its host beside it.
[ -x "$program/vdy-zrvhost" ] || fail "no vdy-zrvhost in the program folder"
! readelf -d "$program/vdy-cli" | grep -q "NEEDED.*libQt6Gui" || fail "vdy-cli links Qt Gui"
"$cli" chart --db "$db" --series 0 --number 24 --flow 25000 --pressure 1700 --kind aero \
    -o "$work/chart.png" || fail "vdy-cli chart through vdy-cli-draw"
file "$work/chart.png" | grep -q "PNG image" || fail "chart: no PNG written"

# The user's settings come first: a wrong password there must be used (and fail).
mkdir -p "$XDG_CONFIG_HOME/ZEV"
printf '[Database]\nPassword=not the password\n' >"$XDG_CONFIG_HOME/ZEV/vdy.ini"
if "$cli" select --db "$db" --series 0 --flow 20000 --pressure 800 >/dev/null 2>"$work/err"; then
    fail "the user's settings file was not read first"
fi
rm "$XDG_CONFIG_HOME/ZEV/vdy.ini"
# In neither file: the message names both.
password=$(grep '^Password=' "$root/usr/lib/vdy/vdy.ini")
sed -i '/^Password=/d' "$root/usr/lib/vdy/vdy.ini"
if "$cli" select --db "$db" --series 0 --flow 20000 --pressure 800 >/dev/null 2>"$work/err"; then
    fail "select without a password succeeded"
fi
grep -q "ZEV/vdy.ini" "$work/err" && grep -q "usr/lib/vdy/vdy.ini" "$work/err" ||
    fail "no clear message for a missing password: $(cat "$work/err")"
# From here the password is only in the user's file, which the program must find.
printf '[Database]\n%s\n' "$password" >"$XDG_CONFIG_HOME/ZEV/vdy.ini"

# The program itself, until its main window shows; then it is closed as a user closes it.
if ! command -v xvfb-run >/dev/null 2>&1 || ! command -v wmctrl >/dev/null 2>&1; then
    echo "package test: SKIP starting vdy: xvfb-run or wmctrl is not installed"
    echo "package test: passed ($deb)"
    exit 0
fi
sh tests/app/with-window-manager.sh sh -c '
    "$1" >"$2/vdy.log" 2>&1 &
    pid=$!
    i=0
    while [ $i -lt 300 ]; do
        if wmctrl -l 2>/dev/null | grep -q "Подбор вентилятора дымоудаления"; then
            wmctrl -c "Подбор вентилятора дымоудаления"
            wait $pid
            exit $?
        fi
        kill -0 $pid 2>/dev/null || break
        sleep 0.1
        i=$((i + 1))
    done
    kill $pid 2>/dev/null
    echo "the main window did not show:" >&2
    cat "$2/vdy.log" >&2
    exit 1
' sh "$root/usr/bin/vdy" "$work" || fail "vdy from the package"
echo "package test: passed ($deb)"
