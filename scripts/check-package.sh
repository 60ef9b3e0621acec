#!/bin/sh
# Checks a built quenta-sign package without touching the machine: installs
# it into a private dpkg root (maintainer scripts run there too, writing
# under $DPKG_ROOT), runs the installed host once, removes it (only the
# conffiles may stay) and purges it (nothing may stay); then lintian, and
# Firefox ESR with the package's own policy file (tests/nm/firefox_test.mjs --deb).
#
#   scripts/check-package.sh quenta-sign_VERSION_ARCH.deb
set -eu
DEB=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
R=$(mktemp -d "${TMPDIR:-/tmp}/quenta-dpkg-XXXXXX")
trap 'rm -rf "$R"' EXIT
mkdir -p "$R/var/lib/dpkg/info" "$R/var/lib/dpkg/updates" "$R/var/lib/dpkg/triggers"
: > "$R/var/lib/dpkg/status"
: > "$R/var/lib/dpkg/available"
# The private root has no other packages, so dependencies cannot be met there.
dpkg_r() { dpkg --root="$R" --force-depends --force-not-root --force-script-chrootless \
                --log=/dev/null "$@" >/dev/null 2>&1; }
fail() { echo "check-package: $*" >&2; exit 1; }
files() { (cd "$R" && find . -path ./var -prune -o -type f -print | sort); }

dpkg_r -i "$DEB" || fail "dpkg -i failed"
for f in /usr/lib/mozilla/plugins/libnporlisktarn.so /usr/lib/quenta-sign/quenta-nmhost \
         /usr/lib/quenta-sign/libquenta-toolkit.so \
         /usr/bin/quenta-keytool /etc/xdg/norvale/smartcard/components.conf; do
  [ -f "$R$f" ] || fail "$f not installed"
done
grep -qx 'GemPCKey USB=1' "$R/etc/xdg/norvale/smartcard/components.conf" || fail "components.conf content"
grep -qx 'GemPCTwin USB=1' "$R/etc/xdg/norvale/smartcard/components.conf" || fail "components.conf content"

# Host manifests, where each browser looks, naming the installed host.
manifests=0
for d in /etc/chromium /etc/opt/chrome /etc/opt/edge /usr/lib/mozilla; do
  m="$R$d/native-messaging-hosts/norvale.quenta.sign.json"
  if [ -f "$m" ]; then
    grep -q '"path": "/usr/lib/quenta-sign/quenta-nmhost"' "$m" || fail "$m names another host"
    manifests=$((manifests + 1))
  fi
done
[ $manifests -eq 0 ] && echo "check-package: note: built without an allow-list, no host manifests"
[ $manifests -eq 0 ] || [ $manifests -eq 4 ] || fail "only $manifests of 4 host manifests"

# Chromium, Chrome and Edge (packaging/chromium.cmake): the link Debian's
# chromium launcher follows, the extension version that goes with the
# package version, and the policies postinst writes when built with an
# extension URL.
if [ $manifests -gt 0 ]; then
  link=$R/usr/share/chromium/extensions/quenta-sign
  [ -L "$link" ] && [ -f "$link/manifest.json" ] || fail "$link does not lead to the extension"
  version=$(dpkg-deb -f "$DEB" Version)
  case "$version" in
    *+*) ext_version=$(echo "$version" | sed -E 's/^([0-9]+)\.([0-9]+)\.0\.([0-9]+)\+([0-9]+)$/\1.\2.\3.\4/') ;;
    *) ext_version=$version ;;
  esac
  for b in chromium firefox; do
    grep -q "\"version\": \"$ext_version\"" "$R/usr/share/quenta-sign/extension/$b/manifest.json" ||
      fail "the $b extension is not version $ext_version (package $version)"
  done
fi
policy=$R/usr/share/quenta-sign/policies/quenta-sign.json
policy_dirs="/etc/opt/chrome/policies/managed /etc/opt/edge/policies/managed /etc/chromium/policies/managed"
if [ -f "$policy" ]; then
  grep -q '"ExtensionInstallForcelist": \["'"$(cat "$R/usr/share/quenta-sign/extension/extension-id")"';https*://[^"]*/update.xml"\]' "$policy" ||
    fail "policy content: $(cat "$policy")"
  for d in $policy_dirs; do
    cmp -s "$policy" "$R$d/quenta-sign.json" || fail "postinst did not write $d/quenta-sign.json"
  done
  url=$(sed -n 's/.*;\(http[^"]*\)".*/\1/p' "$policy")
  grep -q "\"update_url\": \"$url\"" "$R/usr/share/quenta-sign/extension/chromium/manifest.json" ||
    fail "the extension does not name $url for its updates"
else
  for d in $policy_dirs; do [ ! -e "$R$d" ] || fail "$d written without a policy"; done
fi

# Firefox: the policy file force-installs the installed XPI, whose add-on id
# is the one the policy names.
policy=$R/etc/firefox/policies/policies.json
if [ $manifests -gt 0 ]; then
  [ -f "$policy" ] || fail "no Firefox policy file"
  xpi=/usr/share/quenta-sign/extension/quenta-sign.xpi
  grep -q "\"install_url\": \"file://$xpi\"" "$policy" || fail "the Firefox policy names another XPI"
  grep -q '"installation_mode": "force_installed"' "$policy" || fail "the Firefox policy does not force the install"
  gecko=$(python3 -c 'import json, sys, zipfile
print(json.loads(zipfile.ZipFile(sys.argv[1]).read("manifest.json"))["browser_specific_settings"]["gecko"]["id"])' "$R$xpi")
  [ -n "$gecko" ] && grep -q "\"$gecko\": {" "$policy" || fail "the Firefox policy names another add-on than $gecko"
fi

# The installed host answers a request from a site on the installed list of
# allowed sites, and refuses one from elsewhere (a little-endian length prefix).
ask_host() {  # ask_host ORIGIN: the reply to TestComponent from that site
  body="{\"id\":1,\"origin\":\"$1\",\"method\":\"TestComponent\"}"
  printf "$(printf '\\%03o' ${#body})\000\000\000%s" "$body" |
    XDG_CONFIG_HOME="$R/tmp-config" XDG_CONFIG_DIRS="$R/etc/xdg" \
    "$R/usr/lib/quenta-sign/quenta-nmhost" 2>/dev/null | tail -c +5
}
list="$R/etc/xdg/norvale/quenta/allowed-origins"
if [ -f "$list" ]; then
  origin=$(grep -v '^#' "$list" | head -n 1)
  reply=$(ask_host "$origin")
  [ "$reply" = '{"id":1,"result":"OK|1,3,0,85"}' ] || fail "installed host answered $origin: $reply"
fi
reply=$(ask_host "https://not-allowed.invalid")
case "$reply" in
  *'"error":"the site https://not-allowed.invalid is not allowed'*) ;;
  *) fail "installed host answered a site off its list: $reply" ;;
esac
rm -rf "$R/tmp-config"

dpkg_r -r quenta-sign || fail "dpkg -r failed"
left=$(files)
conffiles=$(dpkg-deb --ctrl-tarfile "$DEB" | tar -xOf - ./conffiles | sed 's#^#.#' | sort)
[ "$left" = "$conffiles" ] || fail "left after dpkg -r: $left (conffiles: $conffiles)"
dpkg_r -P quenta-sign || fail "dpkg -P failed"
left=$(cd "$R" && find . -path ./var -prune -o -print | grep -v '^\.$' | grep -v '^\./var$' || true)
[ -z "$left" ] || fail "left after dpkg -P: $left"
echo "check-package: $(basename "$DEB"): install, remove (conffiles kept) and purge are clean"
sh "$(dirname "$0")/lint-package.sh" "$DEB"

# Firefox ESR with the package's own policy file, XPI, host manifest and
# host at their installed paths (in a private mount namespace; nothing on
# the machine changes) and a temporary profile.
if [ $manifests -gt 0 ] && command -v node >/dev/null 2>&1; then
  status=0
  node "$(dirname "$0")/../tests/nm/firefox_test.mjs" --deb "$DEB" || status=$?
  case $status in
    0) ;;
    77) echo "check-package: note: Firefox ESR case skipped" ;;
    *) fail "Firefox ESR with the package's policy failed" ;;
  esac
fi
