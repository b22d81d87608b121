#!/usr/bin/env bash
# The demo: builds the program and shows its identity.
set -euo pipefail
build="$(cd "${1:-build}" && pwd)"
echo "zolt-manager version: $("$build/zolt-manager/zolt-manager" --version)"
echo "libZOLT version:      $("$build/zolt-manager/zolt-manager" --lib-zolt-version)"
