#!/bin/sh
# End to end from the installed package, in Debian's chromium:
#
#   1. scripts/package.sh builds three packages for a bank with a fresh
#      signing key (created on first use) and a build serial counted up:
#      build 1 allows origin A, build 2 and 3 origin B; builds 1 and 2 carry
#      the policy for an update URL on 127.0.0.1.
#   2. In a throw-away copy-on-write view of this machine (a private mount
#      namespace with an overlay of /, entered with chroot) the real
#      apt-get installs build 1 with its maintainer scripts, and chromium
#      is started as a user starts it, with a fresh profile and no extension
#      flag:
#        - through the launcher /usr/bin/chromium, the policy set aside:
#          the launcher loads /usr/share/chromium/extensions/quenta-sign;
#        - the browser binary itself, without the launcher: the policy in
#          /etc/chromium/policies/managed/ force-installs the CRX from the
#          update URL (update.xml and the CRX served on 127.0.0.1);
#        - through the launcher with the policy, as installed.
#      Origin A gets the object and reaches the installed host
#      (TestComponent), origin B gets nothing. Through the launcher and
#      through the policy, A signs a payment order in the host's real sign
#      dialog (the password typed with xdotool on the test's X display) with
#      a key wrapped by the installed quenta-keytool, verified by openssl.
#   3. Build 2 is installed over build 1: in the launcher profile of step 2
#      (twice: the first and a later start after the upgrade) and in a fresh
#      policy profile, A loses the object and B gets it, and B's calls reach
#      the host (an upgraded extension that kept build 1's service worker
#      would refuse B). The profile that got build 1 through the policy
#      updates itself to build 2 once the bank serves build 2 (the test asks
#      for the update check that the browser otherwise makes every few hours).
#   4. Build 3, made without an extension URL, over build 2: its postinst
#      takes build 2's policies away, and the launcher still serves B.
#   5. Remove takes the policies away, purge leaves no file of the package.
#
# The machine itself is not changed: everything dpkg, the maintainer scripts
# and the browsers write lands in the overlay, which goes away at the end.
#
#   chromium_package_test.sh SOURCE_DIR WORK_DIR
#
# Needs root (mount namespace, overlay, apt-get), chromium, Node.js and the
# build tools of scripts/package.sh; exit status 77 (skipped) without them.
set -eu
SRC=$(cd "$1" && pwd)
W=$2
skip() { echo "chromium_package_test: skipped: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "needs root for a private overlay of /"
[ -x /usr/bin/chromium ] && [ -x /usr/lib/chromium/chromium ] || skip "Debian's chromium is not installed"
command -v node >/dev/null || skip "no Node.js"
command -v unshare >/dev/null || skip "no unshare"
unshare -m --propagation private sh -c 'd=$(mktemp -d) && mkdir $d/u $d/w $d/m &&
  mount -t overlay overlay -o lowerdir=/,upperdir=$d/u,workdir=$d/w $d/m; r=$?; umount $d/m 2>/dev/null; rm -rf $d; exit $r' \
  >/dev/null 2>&1 || skip "cannot mount an overlay of / in a private mount namespace"

mkdir -p "$W"
W=$(cd "$W" && pwd)
rm -rf "$W/root"
# Three free ports: bank origin A, bank origin B, the bank's extension URL.
set -- $(python3 -c '
import socket
s = [socket.socket() for _ in range(3)]
for x in s: x.bind(("127.0.0.1", 0))
print(" ".join(str(x.getsockname()[1]) for x in s))')
PA=$1 PB=$2 PU=$3
A=http://localhost:$PA
B=http://localhost:$PB
URL=http://127.0.0.1:$PU/quenta-sign

# 1. Three builds for the bank; the key and the serial counter live in a state
# folder of the test's own (QUENTA_SIGN_HOME), outside the source tree as
# package.sh demands.
STATE=$(mktemp -d "${TMPDIR:-/tmp}/quenta-sign-state-XXXXXX")
trap 'rm -rf "$STATE"' EXIT
export QUENTA_SIGN_HOME="$STATE/quenta-sign"
for n in 1 2 3; do
  case $n in
    1) origin=$A; url=$URL ;;
    2) origin=$B; url=$URL ;;
    3) origin=$B; url="" ;;
  esac
  sh "$SRC/scripts/package.sh" ${url:+--extension-url "$url"} "$origin" "$W/pkg" > "$W/package$n.log" 2>&1 ||
    { tail -30 "$W/package$n.log"; echo "chromium_package_test: package.sh failed (build $n)"; exit 1; }
  rm -rf "$W/build$n"
  mkdir -p "$W/build$n"
  cp "$W"/pkg/quenta-sign_*.deb "$W/build$n/"
  [ -z "$url" ] || cp -r "$W/pkg/extension-deploy" "$W/build$n/deploy"
done
[ -f "$QUENTA_SIGN_HOME/extension-key.pem" ] || { echo "FAIL: package.sh did not create the signing key"; exit 1; }
[ "$(stat -c %a "$QUENTA_SIGN_HOME/extension-key.pem")" = 600 ] || { echo "FAIL: the signing key is readable by others"; exit 1; }
[ "$(cat "$QUENTA_SIGN_HOME/build-serial")" = 3 ] || { echo "FAIL: build serial $(cat "$QUENTA_SIGN_HOME/build-serial"), not 3"; exit 1; }
ID=$(cat "$W/pkg/webext/extension-id")

cat > "$W/inner.sh" <<EOF
#!/bin/sh
# Runs inside the overlay, as root, with the real apt-get and dpkg.
set -eu
cd /tmp/quenta-e2e
failed=0
check() { if eval "\$1"; then echo "ok \$2"; else echo "FAIL \$2"; failed=1; fi; }
probe() { node /tmp/quenta-e2e/package/chromium_probe.mjs --wait 60 "\$@" || failed=1; }
POLICY=/etc/chromium/policies/managed/quenta-sign.json
POLICIES="/etc/opt/chrome/policies/managed/quenta-sign.json /etc/opt/edge/policies/managed/quenta-sign.json \$POLICY"
export DEBIAN_FRONTEND=noninteractive

echo "== build 1 (allows $A)"
apt-get install -y -qq --no-install-recommends ./build1/quenta-sign_*.deb >/dev/null
check '[ "\$(dpkg-query -W -f="\\\${Version}" quenta-sign)" = 1.3.0.85+1 ]' "package version 1.3.0.85+1"
check 'grep -q "\\"version\\": \\"1.3.85.1\\"" /usr/share/chromium/extensions/quenta-sign/manifest.json' "extension version 1.3.85.1 behind the launcher link"
for p in \$POLICIES; do
  check 'grep -qF "\\"$ID;$URL/update.xml\\"" \$p' "\$p forces $ID from $URL/update.xml"
done
check '! dpkg -S /etc/opt/chrome/policies/managed/quenta-sign.json >/dev/null 2>&1' "the policies are not package files"

echo "-- the launcher alone (policy set aside)"
mv \$POLICY /tmp/quenta-e2e/policy.saved
probe --worker 1.3.85.1 --sign /usr/bin/quenta-keytool --browser /usr/bin/chromium --profile /tmp/quenta-e2e/launcher $A=component $B=none
mv /tmp/quenta-e2e/policy.saved \$POLICY
echo "-- the policy alone (the browser binary, no launcher)"
probe --worker 1.3.85.1 --sign /usr/bin/quenta-keytool --browser /usr/lib/chromium/chromium --profile /tmp/quenta-e2e/policy1 --serve $PU:/tmp/quenta-e2e/build1/deploy $A=component $B=none
check '[ -d /tmp/quenta-e2e/policy1/Default/Extensions/$ID ]' "the policy installed the packed extension $ID"
echo "-- the launcher with the policy"
probe --worker 1.3.85.1 --browser /usr/bin/chromium --profile /tmp/quenta-e2e/both --serve $PU:/tmp/quenta-e2e/build1/deploy $A=component $B=none
check '[ -d /tmp/quenta-e2e/both/Default/Extensions/$ID ]' "with both, the policy installs its copy as well"

echo "== build 2 over build 1 (allows $B)"
apt-get install -y -qq --no-install-recommends ./build2/quenta-sign_*.deb >/dev/null
check '[ "\$(dpkg-query -W -f="\\\${Version}" quenta-sign)" = 1.3.0.85+2 ]' "package version 1.3.0.85+2"
for p in \$POLICIES; do check '[ -f \$p ]' "\$p kept"; done
echo "-- the launcher alone, the profile of build 1 (its worker was registered with build 1)"
mv \$POLICY /tmp/quenta-e2e/policy.saved
probe --worker 1.3.85.2 --browser /usr/bin/chromium --profile /tmp/quenta-e2e/launcher $B=component $A=none
echo "-- and its next start"
probe --worker 1.3.85.2 --browser /usr/bin/chromium --profile /tmp/quenta-e2e/launcher $B=component $A=none
mv /tmp/quenta-e2e/policy.saved \$POLICY
echo "-- the policy profile of build 1, the bank now serving build 2 (update asked for at once)"
probe --worker 1.3.85.2 --browser /usr/lib/chromium/chromium --profile /tmp/quenta-e2e/policy1 --serve $PU:/tmp/quenta-e2e/build2/deploy --update-now $B=component $A=none
echo "-- the policy alone, the bank serving build 2"
probe --worker 1.3.85.2 --browser /usr/lib/chromium/chromium --profile /tmp/quenta-e2e/policy2 --serve $PU:/tmp/quenta-e2e/build2/deploy $B=component $A=none

echo "== build 3, without an extension URL, over build 2"
apt-get install -y -qq --no-install-recommends ./build3/quenta-sign_*.deb >/dev/null
check '[ "\$(dpkg-query -W -f="\\\${Version}" quenta-sign)" = 1.3.0.85+3 ]' "package version 1.3.0.85+3"
for p in \$POLICIES; do check '[ ! -e \$p ]' "postinst takes the earlier build's \$p away"; done
probe --worker 1.3.85.3 --browser /usr/bin/chromium --profile /tmp/quenta-e2e/launcher $B=component $A=none

echo "== remove and purge"
files=\$(dpkg -L quenta-sign | while read -r f; do [ -d "\$f" ] || echo "\$f"; done)
apt-get remove -y -qq quenta-sign >/dev/null
for p in \$POLICIES; do check '[ ! -e \$p ]' "remove takes \$p away"; done
check '[ ! -e /usr/share/chromium/extensions/quenta-sign ]' "remove takes the launcher link away"
dpkg -P quenta-sign >/dev/null
left=""
for f in \$files; do [ -e "\$f" ] || [ -L "\$f" ] && left="\$left \$f"; done
for d in /etc/opt/chrome /etc/opt/edge /etc/chromium/policies /usr/share/quenta-sign /usr/lib/quenta-sign; do
  [ -e "\$d" ] && left="\$left \$d"
done
check '[ -z "\$left" ]' "purge leaves nothing\$left"
exit \$failed
EOF

# 2.-5. In a private mount namespace: an overlay of / (the root file system;
# /proc, /dev, /sys bound in), entered with chroot.
R="$W/root"
mkdir -p "$R/upper" "$R/work" "$R/merged"
status=0
unshare -m --propagation private sh -eu -c '
  R=$1 W=$2 SRC=$3
  mount -t overlay overlay -o "lowerdir=/,upperdir=$R/upper,workdir=$R/work" "$R/merged"
  for d in proc sys dev run; do mount --rbind "/$d" "$R/merged/$d"; done
  mount -t tmpfs tmpfs "$R/merged/tmp"
  mkdir -p "$R/merged/tmp/quenta-e2e/package" "$R/merged/tmp/quenta-e2e/support"
  cp -r "$W/build1" "$W/build2" "$W/build3" "$W/inner.sh" "$R/merged/tmp/quenta-e2e/"
  cp "$SRC/tests/package/chromium_probe.mjs" "$R/merged/tmp/quenta-e2e/package/"
  cp "$SRC/tests/support/sign_dialog.mjs" "$R/merged/tmp/quenta-e2e/support/"
  # The X display the sign dialogs open on: its socket and its cookie.
  if [ -d /tmp/.X11-unix ]; then
    mkdir -p "$R/merged/tmp/.X11-unix"
    mount --bind /tmp/.X11-unix "$R/merged/tmp/.X11-unix"
  fi
  if [ -n "${XAUTHORITY:-}" ] && [ -f "$XAUTHORITY" ]; then
    cp "$XAUTHORITY" "$R/merged/tmp/quenta-e2e/Xauthority"
    export XAUTHORITY=/tmp/quenta-e2e/Xauthority
  fi
  exec chroot "$R/merged" env HOME=/root sh /tmp/quenta-e2e/inner.sh
' sh "$R" "$W" "$SRC" || status=$?
rm -rf "$R"
[ $status -eq 0 ] && echo "chromium_package_test: all checks passed"
exit $status
