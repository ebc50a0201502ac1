#!/usr/bin/env bash
# The main job: installs what is missing, builds, and runs the driver on a platform in the
# firmware simulator (the built-in desktop platform when no arguments are given).
# Arguments go to the tool's `run` subcommand; see `./run.sh --help`.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
"$root/scripts/setup.sh"
# Build progress goes to standard error, so the report alone is on standard output. Only the
# tool and what it needs are built; test.sh builds the rest of the tree.
"$root/scripts/build.sh" plain pcon >&2
exec "$root/build/tool/pcon" run "$@"
