#!/usr/bin/env bash
# The program answers its version options without starting.
set -euo pipefail
bin="$ZOLT_BUILD/zolt-manager/zolt-manager"
[ "$("$bin" --version)" = "1.25" ]
[ "$("$bin" --lib-zolt-version)" = "1.1" ]
