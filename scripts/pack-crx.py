#!/usr/bin/env python3
"""Packs an unpacked Chromium extension into a signed CRX3 file and writes
its update manifest.

  pack-crx.py --key KEY.pem --dir EXTENSION_DIR --out FILE.crx
              [--update-xml update.xml --codebase URL_OF_THE_CRX]
  pack-crx.py --key KEY.pem --print-id

KEY.pem is the RSA private key that fixes the extension id (PEM, as
`openssl genpkey -algorithm RSA` writes it). The signature is made with
openssl; nothing else outside the standard library is needed.

CRX3 layout: "Cr24", the format version 3 and the header length (32-bit
little endian), a CrxFileHeader protocol buffer, then the ZIP archive. The
header holds one sha256_with_rsa proof (public key DER, signature) and the
signed header data, which names the crx id: the first 16 bytes of the
SHA-256 of the public key. The signature covers "CRX3 SignedData\\0", the
length of the signed header data (32-bit little endian), that data and the
whole archive. The extension id is the crx id in hexadecimal with 0-f
written as a-p.

The archive is reproducible: entries sorted, fixed times and permissions,
so the same folder and key give the same file.
"""
import argparse
import hashlib
import io
import os
import struct
import subprocess
import sys
import zipfile
from xml.sax.saxutils import quoteattr


def varint(n):
    out = bytearray()
    while True:
        b = n & 0x7F
        n >>= 7
        if n:
            out.append(b | 0x80)
        else:
            out.append(b)
            return bytes(out)


def field(number, payload):
    """A length-delimited protocol buffer field (wire type 2)."""
    return varint(number << 3 | 2) + varint(len(payload)) + payload


def public_key_der(key_path):
    return subprocess.run(['openssl', 'pkey', '-in', key_path, '-pubout', '-outform', 'DER'],
                          check=True, stdout=subprocess.PIPE).stdout


def sign(key_path, data):
    return subprocess.run(['openssl', 'dgst', '-sha256', '-sign', key_path],
                          input=data, check=True, stdout=subprocess.PIPE).stdout


def extension_id(crx_id):
    return ''.join(chr(ord('a') + int(c, 16)) for c in crx_id.hex())


def zip_folder(folder):
    buffer = io.BytesIO()
    names = []
    for root, dirs, files in os.walk(folder):
        dirs.sort()
        for name in files:
            full = os.path.join(root, name)
            names.append(os.path.relpath(full, folder).replace(os.sep, '/'))
    with zipfile.ZipFile(buffer, 'w', zipfile.ZIP_DEFLATED) as archive:
        for name in sorted(names):
            info = zipfile.ZipInfo(name, date_time=(2000, 1, 1, 0, 0, 0))
            info.external_attr = 0o644 << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            with open(os.path.join(folder, name), 'rb') as f:
                archive.writestr(info, f.read())
    return buffer.getvalue()


def pack(key_path, folder):
    archive = zip_folder(folder)
    public_key = public_key_der(key_path)
    crx_id = hashlib.sha256(public_key).digest()[:16]
    signed_header_data = field(1, crx_id)
    signature = sign(key_path, b'CRX3 SignedData\x00' + struct.pack('<I', len(signed_header_data))
                     + signed_header_data + archive)
    header = field(2, field(1, public_key) + field(2, signature)) + field(10000, signed_header_data)
    return b'Cr24' + struct.pack('<II', 3, len(header)) + header + archive, extension_id(crx_id)


def manifest_version(folder):
    import json
    with open(os.path.join(folder, 'manifest.json'), encoding='utf-8') as f:
        return json.load(f)['version']


def main():
    p = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    p.add_argument('--key', required=True)
    p.add_argument('--dir')
    p.add_argument('--out')
    p.add_argument('--update-xml')
    p.add_argument('--codebase')
    p.add_argument('--print-id', action='store_true')
    a = p.parse_args()
    if a.print_id:
        print(extension_id(hashlib.sha256(public_key_der(a.key)).digest()[:16]))
        return 0
    if not a.dir or not a.out or bool(a.update_xml) != bool(a.codebase):
        p.error('--dir and --out are needed; --update-xml and --codebase go together')
    crx, ext_id = pack(a.key, a.dir)
    with open(a.out, 'wb') as f:
        f.write(crx)
    if a.update_xml:
        xml = ("<?xml version='1.0' encoding='UTF-8'?>\n"
               "<gupdate xmlns='http://www.google.com/update2/response' protocol='2.0'>\n"
               f"  <app appid={quoteattr(ext_id)}>\n"
               f"    <updatecheck codebase={quoteattr(a.codebase)} version={quoteattr(manifest_version(a.dir))} />\n"
               "  </app>\n"
               "</gupdate>\n")
        with open(a.update_xml, 'w', encoding='utf-8') as f:
            f.write(xml)
    print(ext_id)
    return 0


if __name__ == '__main__':
    sys.exit(main())
