#!/usr/bin/env bash
# Runs check_manifest_schema.py when a JSON Schema validator is at hand
# (python3-jsonschema, installed by scripts/setup). Without one the check is
# skipped (exit 77) on a developer's machine and fails under CI.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../../scripts/lib/skip_or_fail.sh"
if ! python3 -c 'import jsonschema' 2>/dev/null; then
    skip_or_fail "python3-jsonschema is missing; the manifest schema was not checked"
    exit 77
fi
exec python3 "$here/check_manifest_schema.py" "$@"
