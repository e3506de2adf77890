#!/usr/bin/env bash
# Installs what is missing, builds, and starts the Quorvane window. Without a display the
# program says so and shows the quorvane-cli commands that do the same.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
# shellcheck source=scripts/deps.sh
. scripts/deps.sh
quorvane_install_packages run

# The tests come with build/ only where their tools are installed (scripts/test.sh does that).
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVANE_QT=ON -DQUORVANE_TESTS=IF_AVAILABLE
cmake --build build -j"${QUORVANE_JOBS:-2}" --target quorvane quorvane-cli
exec build/bin/quorvane "$@"
