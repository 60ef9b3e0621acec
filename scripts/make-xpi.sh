#!/bin/sh
# Packs the Firefox extension folder that make-extension.sh wrote into an
# XPI (a zip with manifest.json at its root), byte for byte the same for the
# same folder: names sorted, fixed times and modes.
#
#   make-xpi.sh EXTENSION_DIR OUTPUT.xpi
#
# The result is unsigned. Release and ESR builds of Firefox install only
# add-ons signed by Mozilla; docs/native-messaging.md describes the signing.
set -eu
[ $# -eq 2 ] || { echo "usage: $0 EXTENSION_DIR OUTPUT.xpi" >&2; exit 2; }
SRC=$1
OUT=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
[ -f "$SRC/manifest.json" ] || { echo "$0: no manifest.json in $SRC" >&2; exit 1; }
rm -f "$OUT"
python3 - "$SRC" "$OUT" <<'PY'
import os, sys, zipfile
src, out = sys.argv[1], sys.argv[2]
names = sorted(os.path.relpath(os.path.join(d, f), src)
               for d, _, files in os.walk(src) for f in files)
with zipfile.ZipFile(out, "w") as z:
    for name in names:
        info = zipfile.ZipInfo(name, date_time=(2000, 1, 1, 0, 0, 0))
        info.compress_type = zipfile.ZIP_DEFLATED
        info.external_attr = 0o644 << 16
        with open(os.path.join(src, name), "rb") as f:
            z.writestr(info, f.read())
PY
