#!/usr/bin/env bash
# The platform pieces: the resource compiler and the base library are built.
set -euo pipefail
echo "built libraries:"
ls "$ZV_BUILD/lib" | sed 's/^/  /'
