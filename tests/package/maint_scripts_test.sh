#!/bin/sh
# The package's postinst in a private dpkg root (DPKG_ROOT, as dpkg runs
# it with --root): the browsers' policy and host manifest copied into their
# folders, 644, nothing left behind; never written through a link planted
# in a folder others may write to, nor through one under the file's name.
# Usage: maint_scripts_test.sh POSTINST
set -u
POSTINST=$1
R=$(mktemp -d)
trap 'rm -rf "$R"' EXIT
fail=0
check() { if eval "$2"; then echo "ok: $1"; else echo "FAILED: $1"; fail=1; fi; }

mkdir -p "$R/usr/share/quenta-sign/policies" "$R/usr/share/quenta-sign/native-messaging-hosts"
echo '{"policy":1}' > "$R/usr/share/quenta-sign/policies/quenta-sign.json"
echo '{"manifest":1}' > "$R/usr/share/quenta-sign/native-messaging-hosts/norvale.quenta.sign.json"
# A file only root may read, which a planted link points at.
echo secret > "$R/secret"
chmod 600 "$R/secret"
run() { DPKG_ROOT=$R sh "$POSTINST" configure >"$R/out" 2>"$R/err"; }
untouched() { [ "$(cat "$R/secret")" = secret ] && [ "$(stat -c %a "$R/secret")" = 600 ]; }

CHROME=$R/etc/opt/chrome/policies/managed
EDGE=$R/etc/opt/edge/policies/managed
HOSTS=$R/etc/opt/chrome/native-messaging-hosts

# A group-writable folder with links planted under the old temporary name
# and under the file's own.
mkdir -p "$CHROME"
chmod 775 "$CHROME"
ln -s "$R/secret" "$CHROME/quenta-sign.json.dpkg-tmp"
ln -s "$R/secret" "$CHROME/quenta-sign.json"
# A folder of the owner's alone, with a link planted under the file's name.
mkdir -p "$HOSTS"
ln -s "$R/secret" "$HOSTS/norvale.quenta.sign.json"

run
check "postinst succeeds" '[ $? -eq 0 ]'
check "nothing written through a planted link" 'untouched'
check "the group-writable folder is left alone, and said so" \
  '[ -L "$CHROME/quenta-sign.json" ] && grep -q "$CHROME" "$R/err"'
check "a link under the file's name is replaced, not followed" \
  '[ ! -L "$HOSTS/norvale.quenta.sign.json" ] && [ "$(cat "$HOSTS/norvale.quenta.sign.json")" = "{\"manifest\":1}" ]'
check "a new folder gets the policy, 644" \
  '[ "$(cat "$EDGE/quenta-sign.json")" = "{\"policy\":1}" ] && [ "$(stat -c %a "$EDGE/quenta-sign.json")" = 644 ]'
check "no temporary file left" '[ -z "$(find "$R/etc" -name ".*.??????" -o -name "*.dpkg-tmp" ! -type l)" ]'

[ $fail -eq 0 ] && echo "maintainer scripts: all passed"
exit $fail
