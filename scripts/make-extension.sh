#!/bin/sh
# Builds the browser extension for a list of bank origins.
#
#   make-extension.sh [--host HOST_PATH] [--key KEY.pem] [--version VERSION] [--update-url URL]
#                     [--store-id ID] ALLOWED_ORIGINS OUTDIR
#
# --host: the host program named by the host manifests: an absolute path,
# or (Windows) a bare file name, which the browsers look for beside the
# manifest.
# --store-id: an id a browser store gave the published extension (repeat
# for each store); the Chromium host manifest allows it besides the id of
# the bank's key.
# --key: the bank's extension signing key (PEM, private or public); its
# public key goes into the manifest and fixes the Chromium extension id.
# Without it the development key extension/key.txt is used.
# --version: the extension's version, up to four dot-separated integers of
# 0-65535 that grow with each build (default 1.3.0.85).
# --update-url: the URL of the bank's update.xml, written into the Chromium
# manifest as update_url; a browser that installed the packed extension
# through policy looks there for later versions.
#
# ALLOWED_ORIGINS: origins separated by commas or spaces, each written as
# the browser writes an origin: scheme://host[:port], lower case, no path,
# no default port ("https://bank.example", "http://localhost:8080").
#
# Writes
#   OUTDIR/chromium/       the extension for Chromium, Chrome and Edge
#   OUTDIR/firefox/        the extension for Firefox
#   OUTDIR/extension-id    the Chromium extension id (fixed by the key)
# and with --host, the native messaging host manifests naming HOST_PATH:
#   OUTDIR/native-messaging-hosts/chromium/norvale.quenta.sign.json
#   OUTDIR/native-messaging-hosts/firefox/norvale.quenta.sign.json
#
# Only the listed origins get the content scripts (the browser does not even
# inject them elsewhere), and the scripts and the background check the
# origin again.
set -eu

HOST_NAME=norvale.quenta.sign
GECKO_ID=quenta-sign@norvale
VERSION=1.3.0.85

usage() {
  echo "usage: $0 [--host HOST_PATH] [--key KEY.pem] [--version VERSION] [--update-url URL] [--store-id ID] ALLOWED_ORIGINS OUTDIR" >&2
  exit 2
}

HOST_PATH=""
KEY_FILE=""
UPDATE_URL=""
STORE_IDS=""
while [ $# -gt 0 ]; do
  case "$1" in
    --host)
      [ $# -ge 2 ] || usage
      HOST_PATH=$2
      shift 2
      case "$HOST_PATH" in
        /*) ;;
        */*|'') echo "$0: the host path must be absolute (or a bare file name): $HOST_PATH" >&2; exit 2 ;;
      esac
      case "$HOST_PATH" in
        *[\"\\]*) echo "$0: the host path must not contain quotes or backslashes" >&2; exit 2 ;;
      esac ;;
    --store-id)
      [ $# -ge 2 ] || usage
      printf '%s' "$2" | grep -Eq '^[a-p]{32}$' ||
        { echo "$0: not an extension id (32 letters a-p): $2" >&2; exit 2; }
      STORE_IDS="$STORE_IDS $2"
      shift 2 ;;
    --key)
      [ $# -ge 2 ] || usage
      KEY_FILE=$2
      shift 2 ;;
    --update-url)
      [ $# -ge 2 ] || usage
      UPDATE_URL=$2
      shift 2
      if ! printf '%s' "$UPDATE_URL" | grep -Eq '^https?://[^"\\#& ]+$'; then
        echo "$0: not an http(s) URL: $UPDATE_URL" >&2
        exit 2
      fi ;;
    --version)
      [ $# -ge 2 ] || usage
      VERSION=$2
      shift 2
      # Chromium: one to four integers 0-65535 without leading zeros.
      if ! printf '%s' "$VERSION" | grep -Eq '^(0|[1-9][0-9]{0,4})(\.(0|[1-9][0-9]{0,4})){0,3}$' ||
         printf '%s' "$VERSION" | tr '.' '\n' | awk '$1 > 65535 { bad = 1 } END { exit !bad }'; then
        echo "$0: not an extension version (up to four integers 0-65535): $VERSION" >&2
        exit 2
      fi ;;
    *) break ;;
  esac
done
[ $# -eq 2 ] || usage
ORIGINS=$1
OUT=$2
SRC=$(cd "$(dirname "$0")/../extension" && pwd)

# Origins as JSON strings, and the match patterns for both browsers.
# Firefox match patterns cannot name a port; there the scripts' own origin
# check keeps other ports out.
origins_json=""
chromium_matches=""
firefox_matches=""
count=0
for origin in $(printf '%s' "$ORIGINS" | tr ',' ' '); do
  if ! printf '%s' "$origin" | grep -Eq '^https?://[a-z0-9]([a-z0-9.-]*[a-z0-9])?(:[0-9]{1,5})?$'; then
    echo "$0: not an origin (scheme://host[:port], lower case, no path): $origin" >&2
    exit 2
  fi
  case "$origin" in
    https://*:443|http://*:80)
      echo "$0: leave out the default port, as the browser does: $origin" >&2
      exit 2 ;;
    http://localhost|http://localhost:*|http://127.0.0.1|http://127.0.0.1:*) ;;
    http://*) echo "$0: warning: $origin is not https" >&2 ;;
  esac
  without_port=$(printf '%s' "$origin" | sed -E 's/:[0-9]+$//')
  sep=""
  [ $count -gt 0 ] && sep=", "
  origins_json="$origins_json$sep\"$origin\""
  chromium_matches="$chromium_matches$sep\"$origin/*\""
  case "$firefox_matches" in
    *"\"$without_port/*\""*) ;;
    *) [ -n "$firefox_matches" ] && firefox_matches="$firefox_matches, "
       firefox_matches="$firefox_matches\"$without_port/*\"" ;;
  esac
  count=$((count + 1))
done
if [ $count -eq 0 ]; then
  echo "$0: no allowed origins given" >&2
  exit 2
fi

if [ -n "$KEY_FILE" ]; then
  # The public key (SubjectPublicKeyInfo DER, base64) of a private or public PEM key.
  KEY=$( (openssl pkey -in "$KEY_FILE" -pubout -outform DER 2>/dev/null ||
          openssl pkey -pubin -in "$KEY_FILE" -pubout -outform DER 2>/dev/null) | openssl base64 -A)
  [ -n "$KEY" ] || { echo "$0: cannot read the key $KEY_FILE" >&2; exit 1; }
else
  KEY=$(tr -d ' \n\r' < "$SRC/key.txt")
fi
# The id Chromium gives an extension with this key: the first 32 hex digits
# of the SHA-256 of the public key, 0-f written as a-p.
EXT_ID=$(printf '%s' "$KEY" | openssl base64 -d -A | openssl dgst -sha256 -binary |
         od -An -tx1 | tr -d ' \n' | cut -c1-32 | tr '0-9a-f' 'a-p')
[ ${#EXT_ID} -eq 32 ] || { echo "$0: cannot compute the extension id" >&2; exit 1; }

fill() {  # fill TEMPLATE OUTPUT MATCHES
  sed -e "s#\"@QUENTA_MATCHES@\"#$3#g" \
      -e "s#\"@QUENTA_ALLOWED_ORIGINS@\"#$origins_json#g" \
      -e "s#@QUENTA_KEY@#$KEY#g" \
      -e "s#@QUENTA_GECKO_ID@#$GECKO_ID#g" \
      -e "s#@QUENTA_VERSION@#$VERSION#g" \
      "$1" > "$2"
}

for browser in chromium firefox; do
  dir="$OUT/$browser"
  rm -rf "$dir"
  mkdir -p "$dir"
  if [ $browser = chromium ]; then matches=$chromium_matches; else matches=$firefox_matches; fi
  fill "$SRC/manifest.$browser.json" "$dir/manifest.json" "$matches"
  fill "$SRC/allowed_here.js" "$dir/allowed_here.js" "$matches"
  for js in background.js content.js page.js; do
    fill "$SRC/$js" "$dir/$js" "$matches"
  done
  # Both page scripts start with the same allow check, kept once.
  for js in content.js page.js; do
    sed -i -e "/@QUENTA_ALLOWED_HERE@/{r $dir/allowed_here.js" -e 'd' -e '}' "$dir/$js"
    grep -q 'function ancestorsAllowed' "$dir/$js" ||
      { echo "$0: the allow check did not go into $js" >&2; exit 1; }
  done
  rm "$dir/allowed_here.js"
  if [ $browser = chromium ]; then
    # The service worker gets a file name of its own in each version.
    # Chromium keeps an unpacked extension's worker registered across
    # restarts and does not register it again when the files change under
    # the same name (Debian's launcher loads the extension from the
    # package's folder at every start), so an upgraded package would go on
    # running the earlier build's worker and its allow-list.
    mv "$dir/background.js" "$dir/background-$VERSION.js"
    sed -i "s#\"service_worker\": \"background.js\"#\"service_worker\": \"background-$VERSION.js\"#" \
      "$dir/manifest.json"
    grep -q "\"background-$VERSION.js\"" "$dir/manifest.json" ||
      { echo "$0: the manifest names no service worker background.js" >&2; exit 1; }
    if [ -n "$UPDATE_URL" ]; then
      # Policy names the update URL for the first installation only; later
      # updates come from the manifest's own update_url.
      sed -i "s#^\(  \"version\": .*\)\$#\1\n  \"update_url\": \"$UPDATE_URL\",#" "$dir/manifest.json"
      grep -q "\"update_url\": \"$UPDATE_URL\"" "$dir/manifest.json" ||
        { echo "$0: cannot write update_url into the manifest" >&2; exit 1; }
    fi
  fi
done
printf '%s\n' "$EXT_ID" > "$OUT/extension-id"

if [ -n "$HOST_PATH" ]; then
  chromium_allowed="\"chrome-extension://$EXT_ID/\""
  for id in $STORE_IDS; do
    case "$chromium_allowed" in
      *"://$id/"*) ;;
      *) chromium_allowed="$chromium_allowed, \"chrome-extension://$id/\"" ;;
    esac
  done
  mkdir -p "$OUT/native-messaging-hosts/chromium" "$OUT/native-messaging-hosts/firefox"
  cat > "$OUT/native-messaging-hosts/chromium/$HOST_NAME.json" <<EOF
{
  "name": "$HOST_NAME",
  "description": "Quenta Sign signing component",
  "path": "$HOST_PATH",
  "type": "stdio",
  "allowed_origins": [$chromium_allowed]
}
EOF
  cat > "$OUT/native-messaging-hosts/firefox/$HOST_NAME.json" <<EOF
{
  "name": "$HOST_NAME",
  "description": "Quenta Sign signing component",
  "path": "$HOST_PATH",
  "type": "stdio",
  "allowed_extensions": ["$GECKO_ID"]
}
EOF
fi
