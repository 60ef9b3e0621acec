#!/bin/sh
# The packagers' state (scripts/package-state.sh): the bank's signing key is
# created on first use outside the source tree, and never created inside it,
# not even to be refused afterwards; the build serial counts up.
# Usage: package_state_test.sh SOURCE_DIR
set -u
SRC=$1
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
fail=0
check() { if eval "$2"; then echo "ok: $1"; else echo "FAILED: $1"; fail=1; fi; }

# A checkout of its own: the state script takes the current folder as the tree.
TREE=$WORK/tree
mkdir -p "$TREE/scripts"
cp "$SRC/scripts/package-state.sh" "$TREE/scripts/"

# Sources the state script in a subshell from the tree with STATE, KEY and
# SERIAL as given; prints KEY and SERIAL afterwards.
state() {
  (cd "$TREE" && STATE=$1 KEY=$2 SERIAL=$3 && . scripts/package-state.sh && echo "$KEY $SERIAL")
}

for place in "$TREE/state" "$TREE/deeper/still/state" "$TREE"; do
  state "$place" "" "" >"$WORK/out" 2>"$WORK/err"
  check "refused inside the tree: $place" '[ $? -eq 2 ]'
  check "no key written inside the tree: $place" '[ -z "$(find "$TREE" -name "*.pem")" ]'
  check "no folder made inside the tree: $place" '[ ! -e "$TREE/state" ] && [ ! -e "$TREE/deeper" ]'
done
# A link that leads into the tree is the tree.
ln -s "$TREE" "$WORK/link"
state "$WORK/link/state" "" "" >"$WORK/out" 2>"$WORK/err"
check "refused through a link into the tree" '[ $? -eq 2 ] && [ -z "$(find "$TREE" -name "*.pem")" ]'

OUTSIDE=$WORK/home/quenta-sign
state "$OUTSIDE" "" "" >"$WORK/out" 2>"$WORK/err"
check "created outside the tree" '[ $? -eq 0 ] && [ -f "$OUTSIDE/extension-key.pem" ]'
check "the key is the owner's alone" '[ "$(stat -c %a "$OUTSIDE/extension-key.pem")" = 600 ]'
check "first serial is 1" '[ "$(tail -n 1 "$WORK/out" | cut -d" " -f2)" = 1 ]'
state "$OUTSIDE" "" "" >"$WORK/out" 2>"$WORK/err"
check "the same key again, serial 2" '[ "$(tail -n 1 "$WORK/out")" = "$(cd "$OUTSIDE" && pwd -P)/extension-key.pem 2" ]'

[ $fail -eq 0 ] && echo "package state: all passed"
exit $fail
