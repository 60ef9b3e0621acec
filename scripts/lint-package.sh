#!/bin/sh
# Runs lintian on a built quenta-sign package and fails on any error or
# warning it reports. Tags the package overrides (packaging/lintian-overrides,
# each with its reason) do not count; informational tags are shown only.
#
#   scripts/lint-package.sh quenta-sign_VERSION_ARCH.deb
set -eu
[ $# -eq 1 ] || { echo "usage: $0 PACKAGE.deb" >&2; exit 2; }
if ! command -v lintian >/dev/null 2>&1; then
  echo "lint-package: lintian is not installed (scripts/install-deps.sh)" >&2
  exit 1
fi
out=$(lintian --display-info --fail-on none "$1" 2>&1) || true
[ -z "$out" ] || printf '%s\n' "$out"
if printf '%s\n' "$out" | grep -q '^[EW]: '; then
  echo "lint-package: lintian reports errors or warnings for $(basename "$1")" >&2
  exit 1
fi
echo "lint-package: $(basename "$1"): no lintian error or warning"
