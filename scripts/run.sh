#!/usr/bin/env bash
# Installs what is missing, builds the application into build/app and starts the standalone server
# on http://127.0.0.1:8766 (or the port in OSKE_TROMBEL_PORT). Stop it with Ctrl+C.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"

bash scripts/install-deps.sh
cmake --preset dev >/dev/null
cmake --build build --target oske-trombel
exec build/app/oske-trombel
