#!/bin/sh
# Sets everything up, builds, and starts the program on the demo catalogue.
set -eu
cd "$(dirname "$0")/.."
sh tools/setup.sh
sh tools/build.sh dev
if [ -x build/bin/vdy ]; then
    exec build/bin/vdy
fi
# Until the windows exist, show what the command line sees of the catalogue.
exec build/bin/vdy-cli db-info build/bin/vdy.mdb
