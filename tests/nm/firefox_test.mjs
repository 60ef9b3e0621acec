// End to end in a real headless Firefox ESR: the extension packed as the
// package packs it (make-xpi.sh), installed by the enterprise policy file the
// package installs (packaging/firefox-policies.json.in) at the path Firefox
// reads it from, /etc/firefox/policies/policies.json. A bank page calls the
// native host; other origins get nothing.
//
//   node firefox_test.mjs --host PATH/quenta-nmhost --make-extension PATH/make-extension.sh \
//        --make-xpi PATH/make-xpi.sh --policies PATH/firefox-policies.json.in
//        --keytool PATH/quenta-keytool
//   node firefox_test.mjs --deb quenta-sign_VERSION_ARCH.deb
//
// The first form builds the extension for a bank page on localhost and runs
// the built host. The second uses a built package's own files only: its
// policy file, XPI, host manifest and host appear at their installed paths
// (dpkg -L), and its first allowed origin is served through a proxy the
// test runs (TLS for an https origin, from a certificate authority trusted
// in the test profile only).
//
// Nothing on the machine changes: the files appear at their paths only
// inside a private mount namespace (overlays over /etc, and /usr for a
// package) that Firefox runs in, and the profile and home are temporary.
// Only the test profile lets an unsigned add-on in
// (xpinstall.signatures.required=false, which ESR honours); a profile with
// the default setting must refuse it. The pages report to the test's HTTP
// server, so no browser automation protocol is needed. With an X display
// and xdotool, the bank page also signs a payment order in the host's real
// sign dialog (the password typed with synthesised input; the key wrapped by
// the key tool, the package's own with --deb), verified by openssl.
//
// Exit status 0 when every case passed, 1 when one failed, 77 when Firefox
// ESR is not installed or no private mount namespace can be made.
// FIREFOX=/path/to/firefox picks another browser.
import { spawn, spawnSync, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import tls from 'node:tls';
import os from 'node:os';
import path from 'node:path';
import { answer, makeSigningKey, paymentOrder, verifySignAnswer, whyNoDialogs, windowNames,
         within } from '../support/sign_dialog.mjs';

const HOST_NAME = 'norvale.quenta.sign';
const POLICY_PATH = '/etc/firefox/policies/policies.json';
const SKIP = 77;

function option(name) {
  const i = process.argv.indexOf(name);
  if (i < 0 || i + 1 >= process.argv.length) throw new Error(`missing ${name}`);
  return path.resolve(process.argv[i + 1]);
}

function findFirefox() {
  const candidates = process.env.FIREFOX ? [process.env.FIREFOX] : ['/usr/bin/firefox-esr'];
  return candidates.find((c) => fs.existsSync(c));
}

// The command prefix that runs a program with overlays over directories
// (prefix, DIR, UPPER, DIR, UPPER, ..., '--', program...), or null. As root
// a mount namespace is enough; otherwise a user namespace maps the caller
// to root inside it.
const MOUNT_SCRIPT = 'while [ "$1" != -- ]; do ' +
  'mount -t overlay overlay -o "lowerdir=$2:$1" "$1" || exit 1; shift 2; done; shift; exec "$@"';

function namespacePrefix(probeDir) {
  for (const flags of [['-m', '--propagation', 'private'], ['-r', '-m', '--propagation', 'private']]) {
    const prefix = ['unshare', ...flags, 'sh', '-c', MOUNT_SCRIPT, 'sh'];
    const r = spawnSync(prefix[0], [...prefix.slice(1), '/etc', probeDir, '--', 'cat', POLICY_PATH],
                        { encoding: 'utf8', timeout: 20000 });
    if (r.status === 0 && r.stdout.includes('probe')) return prefix;
  }
  return null;
}

const hex = (text) => Buffer.from(text, 'utf8').toString('hex').toUpperCase();

// ------------------------------------------------------------ pages

// The bank page reloads itself until the extension is there (a policy
// installs it while the browser starts, possibly after the first load), then
// runs the calls and reports every answer, and goes on to NEXT.
function bankPage(steps, maxTries, next) {
  return `<!doctype html>
<html><head><meta charset="utf-8"><title>Bank</title>
<script>window.seenAtStart = typeof window.QuentaSign;</script>
<script>
(async () => {
  const report = (data) => fetch('/report', { method: 'POST', body: JSON.stringify(data) });
  const tries = Number(sessionStorage.getItem('tries') || 0);
  if (!window.QuentaSign) {
    if (tries < ${maxTries}) {
      sessionStorage.setItem('tries', String(tries + 1));
      setTimeout(() => location.reload(), 500);
    } else {
      await report({ page: 'bank', origin: location.origin, object: 'undefined', tries });
    }
    return;
  }
  const r = { page: 'bank', origin: location.origin, object: typeof window.QuentaSign,
              seenAtStart: window.seenAtStart, tries,
              methods: Object.getOwnPropertyNames(window.QuentaSign).length, answers: [] };
  for (const [method, ...args] of ${JSON.stringify(steps)}) {
    try {
      const v = await window.QuentaSign[method](...args);
      r.answers.push(v === undefined ? { undefined: true } : v);
    } catch (e) {
      r.answers.push({ threw: String(e && e.message) });
    }
  }
  await report(r);
  ${next ? `location.href = ${JSON.stringify(next)};` : ''}
})();
</script></head><body>Bank</body></html>`;
}

// A page of another origin: reports what it sees after a second (a content
// script injected late would have shown by then) and goes on to NEXT.
function probePage(next) {
  return `<!doctype html>
<html><head><meta charset="utf-8"><title>Elsewhere</title>
<script>window.seenAtStart = typeof window.QuentaSign;</script>
<script>
setTimeout(async () => {
  await fetch('/report', { method: 'POST', body: JSON.stringify({
    page: 'probe', origin: location.origin, object: typeof window.QuentaSign,
    seenAtStart: window.seenAtStart }) });
  ${next ? `location.href = ${JSON.stringify(next)};` : ''}
}, 1000);
</script></head><body>Elsewhere</body></html>`;
}

// Serves the pages, keyed by origin and path, and collects the reports.
// Every server also acts as the browser's proxy: absolute URLs are served
// as their origin, and a CONNECT is answered with TLS from `tlsContext`.
class Servers {
  constructor(tlsContext = null) {
    this.reports = [];
    this.waiters = [];
    this.pages = new Map();  // `${origin}${path}` -> html
    this.tlsContext = tlsContext;
  }

  async start(count) {
    this.servers = [];
    for (let i = 0; i < count; i++) {
      const server = http.createServer((req, res) => this.handle(req, res));
      server.on('connect', (req, socket, head) => this.connect(server, req, socket, head));
      await new Promise((resolve, reject) => {
        server.on('error', reject);
        server.listen(0, '127.0.0.1', resolve);
      });
      this.servers.push(server);
    }
    return this.servers.map((s) => s.address().port);
  }

  connect(server, req, socket, head) {
    if (!this.tlsContext) {
      socket.end('HTTP/1.1 403 Forbidden\r\n\r\n');
      return;
    }
    socket.write('HTTP/1.1 200 Connection established\r\n\r\n');
    if (head && head.length) socket.unshift(head);
    const secure = new tls.TLSSocket(socket, { isServer: true, secureContext: this.tlsContext });
    secure.on('error', () => {});
    server.emit('connection', secure);
  }

  handle(req, res) {
    const url = new URL(req.url, 'http://x');
    const scheme = req.socket.encrypted ? 'https' : 'http';
    const origin = new URL(`${scheme}://${req.headers.host}`).origin;
    if (req.method === 'POST' && url.pathname === '/report') {
      let body = '';
      req.on('data', (d) => { body += d; });
      req.on('end', () => {
        try { this.reports.push(JSON.parse(body)); } catch (e) { this.reports.push({ bad: body }); }
        res.writeHead(204);
        res.end();
        for (const w of this.waiters) w();
      });
      return;
    }
    const page = this.pages.get(`${origin}${url.pathname}`);
    if (!page) {
      res.writeHead(404);
      res.end();
      return;
    }
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8', 'cache-control': 'no-store' });
    res.end(page);
  }

  // Resolves once `count` reports arrived, or with what arrived by then.
  waitForReports(count, ms) {
    return new Promise((resolve) => {
      const timer = setTimeout(done, ms);
      const waiter = () => { if (this.reports.length >= count) done(); };
      const self = this;
      function done() {
        clearTimeout(timer);
        self.waiters = self.waiters.filter((w) => w !== waiter);
        resolve(self.reports.splice(0));
      }
      this.waiters.push(waiter);
      waiter();
    });
  }

  close() {
    for (const s of this.servers) s.close();
  }
}

// A certificate authority and a server certificate for `names`, made with
// openssl; the authority goes into the profile's own certificate database.
function makeTls(T, names) {
  const o = (args) => execFileSync('openssl', args, { stdio: ['ignore', 'ignore', 'pipe'] });
  o(['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', `${T}/ca.key`, '-out', `${T}/ca.pem`,
     '-days', '2', '-subj', '/CN=Quenta test CA', '-addext', 'basicConstraints=critical,CA:TRUE',
     '-addext', 'keyUsage=critical,keyCertSign,cRLSign']);
  o(['req', '-newkey', 'rsa:2048', '-nodes', '-keyout', `${T}/server.key`, '-out', `${T}/server.csr`,
     '-subj', `/CN=${names[0]}`]);
  fs.writeFileSync(`${T}/server.ext`, `subjectAltName=${names.map((n) => `DNS:${n}`).join(',')}\n` +
                   'extendedKeyUsage=serverAuth\n');
  o(['x509', '-req', '-in', `${T}/server.csr`, '-CA', `${T}/ca.pem`, '-CAkey', `${T}/ca.key`,
     '-CAcreateserial', '-out', `${T}/server.pem`, '-days', '2', '-extfile', `${T}/server.ext`]);
  return tls.createSecureContext({ key: fs.readFileSync(`${T}/server.key`),
                                   cert: fs.readFileSync(`${T}/server.pem`) });
}

function trustInProfile(profile, caPem) {
  execFileSync('certutil', ['-N', '-d', `sql:${profile}`, '--empty-password'], { stdio: 'ignore' });
  execFileSync('certutil', ['-A', '-d', `sql:${profile}`, '-n', 'Quenta test CA', '-t', 'C,,',
                            '-i', caPem], { stdio: 'ignore' });
}

// ------------------------------------------------------------ Firefox

const QUIET_PREFS = {
  'browser.shell.checkDefaultBrowser': false,
  'browser.startup.homepage_override.mstone': 'ignore',
  'browser.aboutwelcome.enabled': false,
  'datareporting.policy.dataSubmissionEnabled': false,
  'toolkit.telemetry.reportingpolicy.firstRun': false,
  'app.update.enabled': false,
  'browser.tabs.warnOnClose': false,
};

function writeProfile(dir, prefs) {
  fs.mkdirSync(dir, { recursive: true });
  const lines = Object.entries(Object.assign({}, QUIET_PREFS, prefs))
    .map(([k, v]) => `user_pref(${JSON.stringify(k)}, ${JSON.stringify(v)});`);
  fs.writeFileSync(`${dir}/user.js`, lines.join('\n') + '\n');
}

// Runs Firefox on URL with the overlays (a list of [directory, upper
// directory]) until `count` reports arrived (or the time is up), then ends
// it and everything it started.
async function runFirefox(setup, firefox, profile, url, env, servers, count, ms) {
  const mounts = setup.overlays.flat();
  const child = spawn(setup.prefix[0], [...setup.prefix.slice(1), ...mounts, '--', firefox,
                                        '--headless', '--no-remote', '--profile', profile, url],
                      { env, detached: true, stdio: ['ignore', 'ignore', 'pipe'] });
  let log = '';
  child.stderr.on('data', (d) => { log += d; });
  const exited = new Promise((resolve) => child.on('exit', resolve));
  const reports = await servers.waitForReports(count, ms);
  try { process.kill(-child.pid, 'SIGTERM'); } catch (e) { /* gone */ }
  const timer = setTimeout(() => { try { process.kill(-child.pid, 'SIGKILL'); } catch (e) { /* gone */ } }, 10000);
  await exited;
  clearTimeout(timer);
  return { reports, log };
}

// ------------------------------------------------------------ checks

let passed = 0;
let failed = 0;

function expect(what, actual, expected) {
  if (JSON.stringify(actual) === JSON.stringify(expected)) return;
  throw new Error(`${what}: got ${JSON.stringify(actual)}, expected ${JSON.stringify(expected)}`);
}

async function runCase(name, body) {
  try {
    await body();
    passed++;
    console.log(`ok   ${name}`);
  } catch (e) {
    failed++;
    console.log(`FAIL ${name}\n     ${e.message}`);
  }
}

// ------------------------------------------------------------ main

// The built extension for a bank page on localhost, the policy file as the
// package writes it (naming the test XPI), the built host.
async function buildSetup(T, home, prefix) {
  const hostExe = option('--host');
  const makeExtension = option('--make-extension');
  const makeXpi = option('--make-xpi');
  const policyTemplate = option('--policies');

  const servers = new Servers();
  const [bankPort, otherPort] = await servers.start(2);
  const bankOrigin = `http://localhost:${bankPort}`;

  // The extension for an allow-list naming only the bank's origin, packed
  // as the package packs it.
  execFileSync('sh', [makeExtension, '--host', hostExe, bankOrigin, `${T}/ext`], { stdio: 'inherit' });
  const xpi = `${T}/quenta-sign.xpi`;
  execFileSync('sh', [makeXpi, `${T}/ext/firefox`, xpi], { stdio: 'inherit' });
  const geckoId = JSON.parse(fs.readFileSync(`${T}/ext/firefox/manifest.json`, 'utf8'))
    .browser_specific_settings.gecko.id;

  // The policy file, where Firefox reads it.
  const etc = `${T}/etc`;
  fs.mkdirSync(`${etc}/firefox/policies`, { recursive: true });
  const policy = fs.readFileSync(policyTemplate, 'utf8')
    .replaceAll('@QUENTA_GECKO_ID@', geckoId)
    .replaceAll('@QUENTA_XPI_URL@', `file://${xpi}`);
  fs.writeFileSync(`${etc}/firefox/policies/policies.json`, policy);

  // The host manifest where Firefox looks for a user's hosts.
  const manifestDir = `${home}/.mozilla/native-messaging-hosts`;
  fs.mkdirSync(manifestDir, { recursive: true });
  fs.copyFileSync(`${T}/ext/native-messaging-hosts/firefox/${HOST_NAME}.json`,
                  `${manifestDir}/${HOST_NAME}.json`);

  return {
    prefix, servers, bankOrigin, geckoId, prefs: {}, trust: null, keytool: option('--keytool'),
    overlays: [['/etc', etc]],
    elsewhere: [`http://127.0.0.1:${bankPort}`, `http://localhost:${otherPort}`],
  };
}

// A built package's own files at their installed paths; its first allowed
// origin served through the test's proxy.
async function debSetup(T, deb, prefix) {
  const root = `${T}/root`;
  execFileSync('dpkg-deb', ['-x', deb, root]);
  const policy = JSON.parse(fs.readFileSync(`${root}${POLICY_PATH}`, 'utf8'));
  const [geckoId, entry] = Object.entries(policy.policies.ExtensionSettings)[0];
  const xpiPath = new URL(entry.install_url).pathname;
  if (!fs.existsSync(`${root}${xpiPath}`)) throw new Error(`the policy names ${xpiPath}, not in the package`);
  if (!fs.existsSync(`${root}/usr/lib/mozilla/native-messaging-hosts/${HOST_NAME}.json`))
    throw new Error('the package has no Firefox host manifest');
  const background = fs.readFileSync(`${root}/usr/share/quenta-sign/extension/firefox/background.js`, 'utf8');
  const origins = JSON.parse(/const ALLOWED_ORIGINS = (\[[^\]]*\]);/.exec(background)[1]);
  const bankOrigin = origins[0];
  const bank = new URL(bankOrigin);
  const other = bank.hostname === 'elsewhere.test' ? 'elsewhere2.test' : 'elsewhere.test';
  // The same host with the other scheme, and another host.
  const elsewhere = [`${bank.protocol === 'https:' ? 'http:' : 'https:'}//${bank.host}`,
                     `${bank.protocol}//${other}`];
  const tlsContext = makeTls(T, [bank.hostname, other]);
  const servers = new Servers(tlsContext);
  const [proxyPort] = await servers.start(1);
  return {
    prefix, servers, bankOrigin, geckoId, elsewhere, trust: `${T}/ca.pem`,
    keytool: `${root}/usr/bin/quenta-keytool`,
    overlays: [['/etc', `${root}/etc`], ['/usr', `${root}/usr`]],
    prefs: {
      'network.proxy.type': 1,
      'network.proxy.http': '127.0.0.1', 'network.proxy.http_port': proxyPort,
      'network.proxy.ssl': '127.0.0.1', 'network.proxy.ssl_port': proxyPort,
      'network.proxy.no_proxies_on': '',
      'network.proxy.allow_hijacking_localhost': true,
      'dom.security.https_first': false,
      'dom.security.https_only_mode': false,
    },
  };
}

async function main() {
  const firefox = findFirefox();
  if (!firefox) {
    console.log('firefox-esr is not installed: skipped');
    return SKIP;
  }
  const deb = process.argv.includes('--deb') ? option('--deb') : null;

  const T = fs.mkdtempSync(path.join(os.tmpdir(), 'quenta-firefox-'));
  let setup = null;
  let log = '';
  try {
    const probe = `${T}/probe-etc/firefox/policies`;
    fs.mkdirSync(probe, { recursive: true });
    fs.writeFileSync(`${probe}/policies.json`, 'probe\n');
    const prefix = namespacePrefix(`${T}/probe-etc`);
    if (!prefix) {
      console.log('no private mount namespace with an overlay over /etc can be made here: skipped');
      return SKIP;
    }

    const dirs = { home: `${T}/home`, config: `${T}/config`, xdg: `${T}/xdg` };
    for (const d of Object.values(dirs)) fs.mkdirSync(d, { recursive: true });
    setup = deb ? await debSetup(T, deb, prefix) : await buildSetup(T, dirs.home, prefix);
    const { servers, bankOrigin, geckoId, elsewhere } = setup;
    console.log(`bank origin ${bankOrigin}${deb ? ` from ${path.basename(deb)}` : ''}`);

    // The host serves the sites of the machine's list: the package's own
    // (/etc/xdg, from its files), or for the build a list naming the bank.
    if (!deb) {
      fs.mkdirSync(`${dirs.xdg}/norvale/quenta`, { recursive: true });
      fs.writeFileSync(`${dirs.xdg}/norvale/quenta/allowed-origins`, `${bankOrigin}\n`);
    }
    const env = Object.assign({}, process.env, {
      HOME: dirs.home, XDG_CONFIG_HOME: dirs.config, XDG_CONFIG_DIRS: deb ? '/etc/xdg' : dirs.xdg,
      MOZ_CRASHREPORTER_DISABLE: '1',
    });
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;

    const location = '/home/jan/klucze/k1.prv';
    const steps = [
      [['TestComponent'], 'OK|1,3,0,85'],
      [['SetKey', 'K1', hex('Main key'), 'data', 1], '0'],
      [['SetKeyLocation', 'K1', hex(location)], '0'],
      [['GetKeyLocation', 'K1'], `0|${hex(location)}00`],
      [['SetLanguage', 1], { undefined: true }],
      [['RemoveKey', 'K1'], '0'],
      [['RemoveKey', 'K1'], '1'],
      [['Sign', 'a', 'b', 3], { threw: 'Sign: argument 3 must be a string' }],
    ];
    servers.pages.set(`${bankOrigin}/bank.html`,
                      bankPage(steps.map((s) => s[0]), 60, `${elsewhere[0]}/probe`));
    servers.pages.set(`${elsewhere[0]}/probe`, probePage(`${elsewhere[1]}/probe`));
    servers.pages.set(`${elsewhere[1]}/probe`, probePage(null));

    const makeProfile = (dir, prefs) => {
      writeProfile(dir, Object.assign({}, setup.prefs, prefs));
      if (setup.trust) trustInProfile(dir, setup.trust);
    };

    // A test profile that lets the unsigned add-on in.
    makeProfile(`${T}/profile`, { 'xpinstall.signatures.required': false });
    const run = await runFirefox(setup, firefox, `${T}/profile`, `${bankOrigin}/bank.html`,
                                 env, servers, 3, 90000);
    log += run.log;
    const bank = run.reports.find((r) => r.page === 'bank');

    await runCase('the policy installs the add-on and the bank page has the object before its scripts run', async () => {
      if (!bank) throw new Error(`no report from the bank page (reports: ${JSON.stringify(run.reports)})`);
      expect('object', bank.object, 'object');
      expect('seen at start', bank.seenAtStart, 'object');
      expect('methods', bank.methods, 23);
    });

    await runCase('exact result strings through the extension and the host', async () => {
      if (!bank || !bank.answers) throw new Error('no answers from the bank page');
      steps.forEach(([[method, ...args], expected], i) =>
        expect(`${method}(${args.map((a) => JSON.stringify(a)).join(', ')})`, bank.answers[i], expected));
      const saved = fs.readFileSync(`${dirs.config}/norvale/quenta/keys.conf`, 'utf8');
      expect('remembered path in keys.conf', saved.includes(`K1=${location}`), true);
    });

    await runCase('pages outside the allow-list get nothing', async () => {
      for (const origin of elsewhere) {
        const r = run.reports.find((x) => x.page === 'probe' && x.origin === origin);
        if (!r) throw new Error(`no report from ${origin} (reports: ${JSON.stringify(run.reports)})`);
        expect(`${origin}: object`, r.object, 'undefined');
        expect(`${origin}: seen at start`, r.seenAtStart, 'undefined');
      }
    });

    // A payment order signed in the host's real sign dialog, which opens on
    // the test's display while Firefox itself stays headless.
    const why = whyNoDialogs();
    if (why) {
      console.log(`skip Sign in the sign dialog (${why})`);
    } else {
      await runCase('the bank page signs a payment order in the sign dialog', async () => {
        const PASSWORD = 'tajne-haslo-1';
        if (!deb) {
          // A reader component registered for the machine, as signing requires
          // (the package brings its own).
          fs.mkdirSync(`${dirs.xdg}/norvale/smartcard`, { recursive: true });
          fs.writeFileSync(`${dirs.xdg}/norvale/smartcard/components.conf`, 'GemPCKey USB=1\n');
        }
        fs.mkdirSync(`${T}/key`);
        const key = makeSigningKey(`${T}/key`, setup.keytool, PASSWORD);
        const { order, orderHex } = paymentOrder();
        servers.pages.set(`${bankOrigin}/sign.html`, bankPage([
          ['SetLanguage', 1], ['SetKey', 'K1', hex('Main key'), key.keyHex, 0],
          ['SetSignDialogType', 2], ['Sign', '|K1|', 'K1', orderHex]], 60, null));
        const withDisplay = Object.assign({}, env, { DISPLAY: process.env.DISPLAY });
        if (process.env.XAUTHORITY) withDisplay.XAUTHORITY = process.env.XAUTHORITY;
        const dialog = within(answer('^Sign order$', PASSWORD), 90000, 'the sign dialog')
          .then(() => null, async (e) => new Error(`${e.message} (windows: ${await windowNames()})`));
        const signed = await runFirefox(setup, firefox, `${T}/profile`, `${bankOrigin}/sign.html`,
                                        withDisplay, servers, 1, 120000);
        log += signed.log;
        const problem = await dialog;
        if (problem) throw problem;
        const r = signed.reports.find((x) => x.page === 'bank');
        if (!r || !r.answers) throw new Error(`no report from the signing page (${JSON.stringify(signed.reports)})`);
        expect('SetKey', r.answers[1], '0');
        verifySignAnswer(r.answers[3], 'K1', key, order);
      });
    }

    // The same policy with a profile as every user has it: signatures
    // required, so the unsigned add-on is refused.
    servers.pages.set(`${bankOrigin}/bank.html`, bankPage([], 20, null));
    makeProfile(`${T}/profile-signed-only`, {});
    const strict = await runFirefox(setup, firefox, `${T}/profile-signed-only`,
                                    `${bankOrigin}/bank.html`, env, servers, 1, 60000);
    log += strict.log;

    await runCase('where signatures are required the unsigned add-on is not installed', async () => {
      const r = strict.reports.find((x) => x.page === 'bank');
      if (!r) throw new Error(`no report from the bank page (reports: ${JSON.stringify(strict.reports)})`);
      expect('object after 20 reloads', r.object, 'undefined');
      const addons = JSON.parse(fs.readFileSync(`${T}/profile-signed-only/extensions.json`, 'utf8')).addons;
      const active = addons.filter((a) => a.id === geckoId && a.active);
      expect('active add-ons with the id', active.length, 0);
    });
  } catch (e) {
    console.log(`FAIL ${e.message}`);
    failed++;
  } finally {
    if (setup) setup.servers.close();
    if (failed && log) console.log('--- firefox stderr ---\n' + log.slice(-8000));
    fs.rmSync(T, { recursive: true, force: true });
  }
  console.log(`${passed} passed, ${failed} failed`);
  return failed ? 1 : 0;
}

main().then((code) => process.exit(code), (e) => {
  console.error(e);
  process.exit(1);
});
