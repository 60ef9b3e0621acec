#!/usr/bin/env python3
"""The extension a bank's build makes, checked without a browser:

- make-extension.sh with --key, --version and --update-url: the manifest's
  key, version, update_url and per-version service worker, the id in
  extension-id and in the host manifest; versions browsers refuse are refused;
- pack-crx.py: the CRX3 file read back field by field (magic, format version,
  header length, the proof's public key and signature, the signed crx id),
  the signature verified with openssl, the archive holding exactly the
  folder's files, the same file from the same input, and update.xml naming
  the id, the version and the codebase.

  extension_build_test.py SOURCE_DIR
"""
import hashlib
import io
import json
import os
import struct
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET
import zipfile

SRC = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..', '..')
MAKE = os.path.join(SRC, 'scripts', 'make-extension.sh')
PACK = os.path.join(SRC, 'scripts', 'pack-crx.py')


def read_varint(data, pos):
    value = shift = 0
    while True:
        b = data[pos]
        pos += 1
        value |= (b & 0x7F) << shift
        shift += 7
        if not b & 0x80:
            return value, pos


def read_fields(data):
    """Length-delimited fields of a protocol buffer message: [(number, bytes)]."""
    fields, pos = [], 0
    while pos < len(data):
        key, pos = read_varint(data, pos)
        if key & 7 != 2:
            raise ValueError(f'unexpected wire type {key & 7}')
        length, pos = read_varint(data, pos)
        fields.append((key >> 3, data[pos:pos + length]))
        pos += length
    return fields


def public_der(key):
    return subprocess.run(['openssl', 'pkey', '-in', key, '-pubout', '-outform', 'DER'],
                          check=True, stdout=subprocess.PIPE).stdout


def chromium_id(der):
    return ''.join(chr(ord('a') + int(c, 16)) for c in hashlib.sha256(der).hexdigest()[:32])


class ExtensionBuild(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.dir = cls.tmp.name
        cls.key = os.path.join(cls.dir, 'key.pem')
        subprocess.run(['openssl', 'genpkey', '-algorithm', 'RSA', '-pkeyopt', 'rsa_keygen_bits:2048',
                        '-out', cls.key], check=True, stderr=subprocess.DEVNULL)
        cls.id = chromium_id(public_der(cls.key))
        cls.out = os.path.join(cls.dir, 'ext')
        subprocess.run(['sh', MAKE, '--host', '/usr/lib/quenta-sign/quenta-nmhost', '--key', cls.key,
                        '--version', '1.3.85.7', '--update-url', 'https://bank.example/qs/update.xml',
                        'https://bank.example', cls.out], check=True)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def manifest(self, browser):
        with open(os.path.join(self.out, browser, 'manifest.json'), encoding='utf-8') as f:
            return json.load(f)

    def test_manifest_and_id_come_from_the_bank_key(self):
        m = self.manifest('chromium')
        self.assertEqual(chromium_id(__import__('base64').b64decode(m['key'])), self.id)
        with open(os.path.join(self.out, 'extension-id')) as f:
            self.assertEqual(f.read().strip(), self.id)
        with open(os.path.join(self.out, 'native-messaging-hosts', 'chromium', 'norvale.quenta.sign.json')) as f:
            self.assertEqual(json.load(f)['allowed_origins'], [f'chrome-extension://{self.id}/'])

    def test_version_update_url_and_worker_name(self):
        m = self.manifest('chromium')
        self.assertEqual(m['version'], '1.3.85.7')
        self.assertEqual(m['update_url'], 'https://bank.example/qs/update.xml')
        self.assertEqual(m['background']['service_worker'], 'background-1.3.85.7.js')
        self.assertTrue(os.path.isfile(os.path.join(self.out, 'chromium', 'background-1.3.85.7.js')))
        self.assertFalse(os.path.exists(os.path.join(self.out, 'chromium', 'background.js')))
        self.assertEqual(self.manifest('firefox')['version'], '1.3.85.7')
        self.assertNotIn('update_url', self.manifest('firefox'))

    def test_versions_browsers_refuse_are_refused(self):
        for version in ['1.3.0.85.1', '1.3.65536', '01.3', '1..3', '1.3.', 'a.b', '']:
            with self.subTest(version=version):
                r = subprocess.run(['sh', MAKE, '--version', version, 'https://bank.example',
                                    os.path.join(self.dir, 'refused')],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                self.assertEqual(r.returncode, 2, r.stderr)
        for version in ['1', '1.3.85.65535', '0.0.0.0']:
            with self.subTest(version=version):
                subprocess.run(['sh', MAKE, '--version', version, 'https://bank.example',
                                os.path.join(self.dir, 'accepted')], check=True)

    def pack(self, name):
        crx = os.path.join(self.dir, name + '.crx')
        xml = os.path.join(self.dir, name + '.xml')
        r = subprocess.run([sys.executable, PACK, '--key', self.key, '--dir', os.path.join(self.out, 'chromium'),
                            '--out', crx, '--update-xml', xml,
                            '--codebase', 'https://bank.example/qs/quenta-sign-1.3.85.7.crx'],
                           check=True, stdout=subprocess.PIPE, text=True)
        self.assertEqual(r.stdout.strip(), self.id)
        with open(crx, 'rb') as f:
            return f.read(), xml

    def test_crx3_reads_back_and_its_signature_verifies(self):
        data, _ = self.pack('a')
        self.assertEqual(data[:4], b'Cr24')
        version, header_len = struct.unpack('<II', data[4:12])
        self.assertEqual(version, 3)
        header = data[12:12 + header_len]
        archive = data[12 + header_len:]
        fields = read_fields(header)
        self.assertEqual([n for n, _ in fields], [2, 10000])
        proof = dict(read_fields(fields[0][1]))
        signed_header_data = fields[1][1]
        self.assertEqual(proof[1], public_der(self.key))
        self.assertEqual(read_fields(signed_header_data), [(1, hashlib.sha256(proof[1]).digest()[:16])])

        signed = (b'CRX3 SignedData\x00' + struct.pack('<I', len(signed_header_data)) +
                  signed_header_data + archive)
        pub = os.path.join(self.dir, 'pub.der')
        sig = os.path.join(self.dir, 'sig')
        with open(pub, 'wb') as f:
            f.write(proof[1])
        with open(sig, 'wb') as f:
            f.write(proof[2])
        r = subprocess.run(['openssl', 'dgst', '-sha256', '-verify', pub, '-keyform', 'DER', '-signature', sig],
                           input=signed, stdout=subprocess.PIPE)
        self.assertEqual(r.returncode, 0, r.stdout)
        r = subprocess.run(['openssl', 'dgst', '-sha256', '-verify', pub, '-keyform', 'DER', '-signature', sig],
                           input=signed + b'x', stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.assertNotEqual(r.returncode, 0)

        with zipfile.ZipFile(io.BytesIO(archive)) as z:
            folder = os.path.join(self.out, 'chromium')
            self.assertEqual(sorted(z.namelist()), sorted(os.listdir(folder)))
            for name in z.namelist():
                with open(os.path.join(folder, name), 'rb') as f:
                    self.assertEqual(z.read(name), f.read(), name)

    def test_same_input_same_file(self):
        self.assertEqual(self.pack('b')[0], self.pack('c')[0])

    def test_update_manifest(self):
        _, xml = self.pack('d')
        root = ET.parse(xml).getroot()
        ns = '{http://www.google.com/update2/response}'
        self.assertEqual(root.tag, ns + 'gupdate')
        self.assertEqual(root.get('protocol'), '2.0')
        app = root.find(ns + 'app')
        self.assertEqual(app.get('appid'), self.id)
        check = app.find(ns + 'updatecheck')
        self.assertEqual(check.get('version'), '1.3.85.7')
        self.assertEqual(check.get('codebase'), 'https://bank.example/qs/quenta-sign-1.3.85.7.crx')


if __name__ == '__main__':
    unittest.main(verbosity=2)
