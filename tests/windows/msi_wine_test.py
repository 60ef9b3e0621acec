#!/usr/bin/env python3
"""The Windows installer's round trip under Wine, in a prefix of its own:

  msi_wine_test.py SOURCE_DIR WINDOWS_BUILD_DIR WORK_DIR

1. the diagnosis of a machine without the component (every place "not
   registered", no allow-list);
2. an MSI built by scripts/package-windows.sh (serial 1, both routes, a
   throwaway key), installed silently with the default ROUTE (policy):
   every registry value and every installed file read back; the host run
   from the path the Chrome key's manifest names, asked once from the
   allowed origin and once from a foreign one; the diagnosis naming every
   installed place with OK;
3. serial 2 installed over it with ROUTE=store: one product remains, the new
   files and the store entries replace the old files and the policy values;
   serial 1 is then refused;
4. silent uninstall: no file, no registry key, no product entry remains.

Exits 77 when wixl or Wine is missing.
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time

source, build, work = (os.path.abspath(a) for a in sys.argv[1:4])
# SoftHSM2 built for Windows (pkcs11.dll), when the dependency cache has it.
softhsm = sys.argv[4] if len(sys.argv) > 4 and sys.argv[4] else None
for tool in ("wixl", "msiinfo", "msibuild", "wine", "wineserver", "openssl"):
    if not shutil.which(tool):
        print("skipped: no " + tool)
        sys.exit(77)

shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
prefix = os.path.join(work, "prefix")
wine_run = os.path.join(source, "cmake", "wine-run.sh")
ENV = dict(os.environ, WINEPREFIX=prefix, WINEARCH="win32", WINEDEBUG="-all")
ENV.pop("QUENTA_FIREFOX_XPI", None)

BANK = "https://bank.example"
URL = "https://bank.example/quenta-sign"
CHROME_STORE_ID = "bcdefghijklmnopabcdefghijklmnopa"
EDGE_STORE_ID = "cdefghijklmnopabcdefghijklmnopab"
INSTALL = "C:\\Program Files\\Norvale\\Quenta Sign"
INSTALL_LINUX = os.path.join(prefix, "drive_c", "Program Files", "Norvale", "Quenta Sign")
VALUE = "1300085"  # the numbered value of the list policies

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAILED: " + what, flush=True)
    return condition


def wine(*args, stdin=None, timeout=180):
    """A program of the prefix run to its end. Its output goes to files: the
    system processes Wine starts with a program inherit its descriptors, and
    would hold a pipe open for seconds after the program ends."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        result = subprocess.run([wine_run, prefix] + list(args), cwd="/", env=ENV, input=stdin,
                                stdout=out, stderr=err, timeout=timeout)
        out.seek(0)
        err.seek(0)
        result.stdout, result.stderr = out.read(), err.read()
    return result


def reg_query(key):
    """The values of a key ({name: data}, "" for the default), or None when
    the key is missing."""
    out = wine("reg", "query", key)
    if out.returncode != 0:
        return None
    values = {}
    for line in out.stdout.decode("utf-8", "replace").splitlines():
        parts = line.strip("\r").split("    ")
        if len(parts) >= 4 and parts[0] == "" and parts[2].startswith("REG_"):
            name = "" if parts[1] == "(Default)" else parts[1]
            values[name] = "    ".join(parts[3:])
    return values


def package(serial, out):
    result = subprocess.run(
        ["sh", os.path.join(source, "scripts", "package-windows.sh"), "--key", key,
         "--build", str(serial), "--extension-url", URL, "--route", "both",
         "--store-id", CHROME_STORE_ID, "--edge-store-id", EDGE_STORE_ID,
         "--windows-build", build, "--out", out, "--no-compile", BANK],
        cwd=source, env=ENV, capture_output=True, timeout=600)
    if result.returncode != 0:
        sys.exit("package-windows.sh failed:\n" + result.stdout.decode() + result.stderr.decode())
    msi = [f for f in os.listdir(out) if f.endswith(".msi")]
    assert len(msi) == 1, msi
    return os.path.join(out, msi[0])


def msi_property(msi, name):
    table = subprocess.run(["msiinfo", "export", msi, "Property"], check=True,
                           capture_output=True).stdout.decode()
    for line in table.splitlines():
        cells = line.rstrip("\r").split("\t")
        if cells[0] == name:
            return cells[1]
    return None


def msiexec(*args):
    started = time.monotonic()
    out = wine("msiexec", *args, "/qn")
    seconds = time.monotonic() - started
    check(out.returncode == 0, "msiexec %s: exit %d %s" % (" ".join(args), out.returncode, out.stderr[-400:]))
    print("msiexec %s: %.1f s" % (args[0], seconds), flush=True)


def linux_path(windows_path):
    assert windows_path.startswith("C:\\"), windows_path
    return os.path.join(prefix, "drive_c", *windows_path[3:].split("\\"))


def installed_files():
    found = set()
    for d, _, files in os.walk(INSTALL_LINUX):
        for f in files:
            found.add(os.path.relpath(os.path.join(d, f), INSTALL_LINUX))
    return found


def frame(origin, id_):
    body = ('{"origin":"%s","id":%d,"method":"TestComponent"}' % (origin, id_)).encode()
    return struct.pack("<I", len(body)) + body


def replies(data):
    got = []
    while len(data) >= 4:
        (n,) = struct.unpack("<I", data[:4])
        got.append(data[4:4 + n])
        data = data[4 + n:]
    return got


# Registry keys the installer writes, with the values it must leave there.
def expected_registry(extension_id, route):
    keys = {
        "HKLM\\SOFTWARE\\Norvale\\SmartCard\\Components": {
            "GemPCKey USB": "1", "GemPCTwin USB": "1", "PKCS11 Module": "pkcs11.dll",
            "GPK PKCS11 Module": "gclib.dll"},
        "HKLM\\SOFTWARE\\MozillaPlugins\\@norvale.pl/QuentaSign": {
            "Path": INSTALL + "\\NPOrliskTarn.dll", "ProductName": "Quenta Sign",
            "Vendor": "Norvale", "Version": "1.3.0.85",
            "Description": "Quenta Sign signing component"},
        "HKLM\\SOFTWARE\\MozillaPlugins\\@norvale.pl/QuentaSign\\MimeTypes\\application/quenta-sign-plugin": {
            "Description": "Quenta Sign signing component"},
        "HKLM\\SOFTWARE\\Google\\Chrome\\NativeMessagingHosts\\norvale.quenta.sign": {
            "": INSTALL + "\\norvale.quenta.sign.chromium.json"},
        "HKLM\\SOFTWARE\\Microsoft\\Edge\\NativeMessagingHosts\\norvale.quenta.sign": {
            "": INSTALL + "\\norvale.quenta.sign.chromium.json"},
        "HKLM\\SOFTWARE\\Mozilla\\NativeMessagingHosts\\norvale.quenta.sign": {
            "": INSTALL + "\\norvale.quenta.sign.firefox.json"},
        "HKLM\\SOFTWARE\\Policies\\Mozilla\\Firefox\\Extensions\\Install": {
            VALUE: INSTALL + "\\extension\\quenta-sign.xpi"},
    }
    policy = {
        "HKLM\\SOFTWARE\\Policies\\Google\\Chrome\\ExtensionInstallForcelist": {
            VALUE: extension_id + ";" + URL + "/update.xml"},
        "HKLM\\SOFTWARE\\Policies\\Microsoft\\Edge\\ExtensionInstallForcelist": {
            VALUE: extension_id + ";" + URL + "/update.xml"},
    }
    store = {
        "HKLM\\SOFTWARE\\Google\\Chrome\\Extensions\\" + CHROME_STORE_ID: {
            "update_url": "https://clients2.google.com/service/update2/crx"},
        "HKLM\\SOFTWARE\\Microsoft\\Edge\\Extensions\\" + EDGE_STORE_ID: {
            "update_url": "https://edge.microsoft.com/extensionwebstorebase/v1/crx"},
    }
    present = dict(keys, **(policy if route == "policy" else store))
    absent = list(store if route == "policy" else policy)
    return present, absent


def check_registry(extension_id, route):
    present, absent = expected_registry(extension_id, route)
    for key, values in present.items():
        check(reg_query(key) == values, "%s holds %s, not %s" % (key, reg_query(key), values))
    for key in absent:
        check(reg_query(key) is None, "%s is there with ROUTE=%s" % (key, route))
    return list(present) + absent


def check_files(stage, crx):
    expected = {"NPOrliskTarn.dll", "quenta-nmhost.exe", "quenta-keytool.exe",
                "norvale.quenta.sign.chromium.json", "norvale.quenta.sign.firefox.json",
                os.path.join("norvale", "quenta", "allowed-origins"),
                os.path.join("extension", "extension-id"), os.path.join("extension", "quenta-sign.xpi"),
                os.path.join("extension", crx), os.path.join("extension", "update.xml")}
    check(installed_files() == expected, "installed files: %s" % sorted(installed_files() ^ expected))
    for f in expected & installed_files():
        with open(os.path.join(INSTALL_LINUX, f), "rb") as a, open(os.path.join(stage, f), "rb") as b:
            check(a.read() == b.read(), "%s differs from the package's" % f)


def product_entries():
    """The products Windows lists as installed under our name."""
    root = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"
    out = wine("reg", "query", root).stdout.decode("utf-8", "replace")
    found = []
    for line in out.splitlines():
        key = line.strip()
        if key.startswith("HKEY_LOCAL_MACHINE\\") and key.count("\\") > root.count("\\"):
            values = reg_query(key) or {}
            if values.get("DisplayName") == "Quenta Sign":
                found.append((key.rsplit("\\", 1)[1], values.get("DisplayVersion")))
    return found


def diagnosis(host):
    out = wine(host, "--diagnose")
    check(out.returncode == 0, "--diagnose exit %d" % out.returncode)
    return out.stdout.decode("utf-8", "replace").replace("\r\n", "\n")


def expect_lines(text, lines, what):
    for line in lines:
        check(line in text, "%s: the diagnosis lacks %r" % (what, line))


# -- The prefix, its server kept apart from the test's output. -------------
check(wine("cmd", "/c", "exit").returncode == 0, "the prefix is made")
subprocess.run(["wineserver", "-w"], env=ENV)
server = subprocess.Popen(["wineserver", "-p"], env=ENV, stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
# The throwaway signing key and the serial record: outside the source tree,
# as the packaging script insists for a key.
keys_dir = tempfile.mkdtemp(prefix="quenta-msi-test-")
ENV["QUENTA_SIGN_HOME"] = keys_dir
try:
    key = os.path.join(keys_dir, "extension-key.pem")
    subprocess.run(["openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048",
                    "-out", key], check=True, capture_output=True)
    extension_id = subprocess.run([sys.executable, os.path.join(source, "scripts", "pack-crx.py"),
                                   "--key", key, "--print-id"], check=True,
                                  capture_output=True).stdout.decode().strip()

    # 1. Not installed: the host on its own.
    bare = os.path.join(work, "bare")
    os.makedirs(bare)
    shutil.copy(os.path.join(build, "quenta-nmhost.exe"), bare)
    text = diagnosis(os.path.join(bare, "quenta-nmhost.exe"))
    expect_lines(text, [
        "Google Chrome   not registered (HKLM\\SOFTWARE\\Google\\Chrome\\NativeMessagingHosts\\norvale.quenta.sign)",
        "Microsoft Edge  not registered (HKLM\\SOFTWARE\\Microsoft\\Edge\\NativeMessagingHosts\\norvale.quenta.sign)",
        "Firefox         not registered (HKLM\\SOFTWARE\\Mozilla\\NativeMessagingHosts\\norvale.quenta.sign)",
        "Chrome force-install: none", "Edge force-install: none", "Firefox add-on install: none",
        "Chrome store entry: none", "Edge store entry: none",
        "  not registered (HKLM\\SOFTWARE\\MozillaPlugins\\@norvale.pl/QuentaSign)",
        "  no list installed (", "  none: the key is missing",
        "no smart card service reachable through winscard.dll"], "not installed")

    # 2. Serial 1, the default route (policy).
    msi1 = package(1, os.path.join(work, "out1"))
    print("MSI: %s, %d bytes" % (os.path.basename(msi1), os.path.getsize(msi1)), flush=True)
    check(msi_property(msi1, "ProductVersion") == "1.3.1", "MSI version 1.3.1")
    check(msi_property(msi1, "ROUTE") == "policy", "default route policy")
    msiexec("/i", msi1)
    keys = check_registry(extension_id, "policy")
    check_files(os.path.join(work, "out1", "work", "stage"), "quenta-sign-1.3.85.1.crx")
    with open(os.path.join(INSTALL_LINUX, "norvale", "quenta", "allowed-origins")) as f:
        check([l for l in f.read().splitlines() if l and not l.startswith("#")] == [BANK],
              "the allow-list names the bank")

    # The host as Chrome starts it: from the manifest the registry names.
    manifest = reg_query("HKLM\\SOFTWARE\\Google\\Chrome\\NativeMessagingHosts\\norvale.quenta.sign")[""]
    with open(linux_path(manifest)) as f:
        import json
        m = json.load(f)
    check(m["allowed_origins"] == ["chrome-extension://%s/" % i
                                   for i in (extension_id, CHROME_STORE_ID, EDGE_STORE_ID)],
          "Chrome's manifest allows %s" % m["allowed_origins"])
    host = m["path"] if ":" in m["path"] else manifest.rsplit("\\", 1)[0] + "\\" + m["path"]
    check(host == INSTALL + "\\quenta-nmhost.exe", "the manifest names the installed host: " + host)
    out = wine(host, "chrome-extension://%s/" % extension_id,
               stdin=frame(BANK, 1) + frame("https://bank.example.evil", 2))
    got = replies(out.stdout)
    allow_list = INSTALL + "\\norvale\\quenta\\allowed-origins"
    check(got == [b'{"id":1,"result":"OK|1,3,0,85"}',
                  ('{"id":2,"error":"the site https://bank.example.evil is not allowed to use the '
                   'signing component on this computer (see %s)"}'
                   % allow_list.replace("\\", "\\\\")).encode()],
          "the installed host's replies: %r" % got)

    text = diagnosis(host)
    firefox_manifest = INSTALL + "\\norvale.quenta.sign.firefox.json"
    expect_lines(text, [
        "    manifest %s\\norvale.quenta.sign.chromium.json: OK" % INSTALL,
        "    manifest %s: OK" % firefox_manifest,
        "    host %s\\quenta-nmhost.exe: OK (this program)" % INSTALL,
        "    allowed_origins: chrome-extension://%s/" % extension_id,
        "    allowed_extensions: quenta-sign@norvale",
        "  extension id (bank's key): " + extension_id,
        "  Chrome force-install (HKLM\\SOFTWARE\\Policies\\Google\\Chrome\\ExtensionInstallForcelist, %s): "
        "%s;%s/update.xml: OK" % (VALUE, extension_id, URL),
        "  Edge force-install (HKLM\\SOFTWARE\\Policies\\Microsoft\\Edge\\ExtensionInstallForcelist, %s): "
        "%s;%s/update.xml: OK" % (VALUE, extension_id, URL),
        "  Firefox add-on install (HKLM\\SOFTWARE\\Policies\\Mozilla\\Firefox\\Extensions\\Install, %s): "
        "%s\\extension\\quenta-sign.xpi: OK" % (VALUE, INSTALL),
        "  Chrome store entry: none", "  Edge store entry: none",
        "  module %s\\NPOrliskTarn.dll: OK" % INSTALL,
        "  MIME type application/quenta-sign-plugin: OK",
        "  from %s: OK\n  %s\n" % (allow_list, BANK),
        "  PKCS11 Module      pkcs11.dll", "  GPK PKCS11 Module  gclib.dll",
        "  cards and USB tokens: pkcs11.dll\n    C:\\windows\\system32\\pkcs11.dll: NOT FOUND",
        "  GPK cards: gclib.dll\n    C:\\windows\\system32\\gclib.dll: NOT FOUND"], "installed")
    check(text.count("Google Chrome (HKLM") == 1 and text.count("Microsoft Edge (HKLM") == 1
          and text.count("Firefox (HKLM") == 1, "one registration per browser")
    check("MISSING" not in text and "NONE" not in text, "nothing missing in:\n" + text)
    first = product_entries()
    check(len(first) == 1 and first[0][1] == "1.3.1", "one product 1.3.1: %s" % first)

    # The vendors' modules in the system folder, as the device search
    # judges them: SoftHSM2's pkcs11.dll is loaded (with no store of its
    # own configured, it does not initialise), the same file as gclib.dll
    # is refused by its version record.
    if softhsm:
        system32 = os.path.join(prefix, "drive_c", "windows", "system32")
        for name in ("pkcs11.dll", "gclib.dll"):
            shutil.copy(os.path.join(softhsm, "pkcs11.dll"), os.path.join(system32, name))
        expect_lines(diagnosis(host), [
            "  cards and USB tokens: pkcs11.dll\n    C:\\windows\\system32\\pkcs11.dll: C_Initialize failed",
            "  GPK cards: gclib.dll\n    C:\\windows\\system32\\gclib.dll: REFUSED"], "modules")
        for name in ("pkcs11.dll", "gclib.dll"):
            os.remove(os.path.join(system32, name))

    # 3. Serial 2 over it, the store route.
    msi2 = package(2, os.path.join(work, "out2"))
    msiexec("/i", msi2, "ROUTE=store")
    keys += check_registry(extension_id, "store")
    check_files(os.path.join(work, "out2", "work", "stage"), "quenta-sign-1.3.85.2.crx")
    second = product_entries()
    check(len(second) == 1 and second[0][1] == "1.3.2" and second[0][0] != first[0][0],
          "one product, the new one: %s after %s" % (second, first))
    # An older build does not go over a newer one.
    out = wine("msiexec", "/i", msi1, "/qn")
    check(out.returncode != 0 and product_entries() == second, "the older build is refused")
    text = diagnosis(host)
    expect_lines(text, [
        "  Chrome force-install: none", "  Edge force-install: none",
        "  Chrome store entry (HKLM\\SOFTWARE\\Google\\Chrome\\Extensions\\%s): update_url "
        "https://clients2.google.com/service/update2/crx: OK" % CHROME_STORE_ID,
        "  Edge store entry (HKLM\\SOFTWARE\\Microsoft\\Edge\\Extensions\\%s): update_url "
        "https://edge.microsoft.com/extensionwebstorebase/v1/crx: OK" % EDGE_STORE_ID], "store route")

    # 4. Uninstall: nothing remains.
    msiexec("/x", msi2)
    check(not os.path.exists(os.path.dirname(INSTALL_LINUX)), "the Norvale folder is gone")
    for k in sorted(set(keys)) + ["HKLM\\SOFTWARE\\Norvale", "HKLM\\SOFTWARE\\MozillaPlugins\\@norvale.pl/QuentaSign"]:
        check(reg_query(k) is None, "%s remains after uninstall" % k)
    check(product_entries() == [], "no product entry remains: %s" % product_entries())
finally:
    shutil.rmtree(keys_dir, ignore_errors=True)
    subprocess.run(["wineserver", "-k"], env=ENV, capture_output=True)
    server.wait(timeout=30)

if failures:
    print("%d check(s) failed" % len(failures))
    sys.exit(1)
print("MSI round trip: OK")
