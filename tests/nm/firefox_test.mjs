// End to end in a real headless Firefox ESR: the extension packed as the
// package packs it (make-xpi.sh), installed by the enterprise policy file the
// package installs (packaging/firefox-policies.json.in) at the path Firefox
// reads it from, /etc/firefox/policies/policies.json. A bank page served on
// localhost calls the built native host; other origins get nothing.
//
//   node firefox_test.mjs --host PATH/quenta-nmhost --make-extension PATH/make-extension.sh \
//        --make-xpi PATH/make-xpi.sh --policies PATH/firefox-policies.json.in
//
// Nothing on the machine changes: the policy file appears at its path only
// inside a private mount namespace (an overlay over /etc) that Firefox runs
// in, and the profile, home and host manifest are temporary. Only the test
// profile lets an unsigned add-on in (xpinstall.signatures.required=false,
// which ESR honours); a profile with the default setting must refuse it.
// The pages report to the test's HTTP server, so no browser automation
// protocol is needed.
//
// Exit status 0 when every case passed, 1 when one failed, 77 when Firefox
// ESR is not installed or no private mount namespace can be made.
// FIREFOX=/path/to/firefox picks another browser.
import { spawn, spawnSync, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';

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

// The command prefix that runs a program with an overlay over /etc, or null.
// As root a mount namespace is enough; otherwise a user namespace maps the
// caller to root inside it.
function namespacePrefix(probeDir) {
  const script = 'mount -t overlay overlay -o "lowerdir=$1:/etc" /etc && shift && exec "$@"';
  for (const flags of [['-m', '--propagation', 'private'], ['-r', '-m', '--propagation', 'private']]) {
    const prefix = ['unshare', ...flags, 'sh', '-c', script, 'sh'];
    const r = spawnSync(prefix[0], [...prefix.slice(1), probeDir, 'cat', POLICY_PATH],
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

class Servers {
  constructor() {
    this.reports = [];
    this.waiters = [];
    this.pages = new Map();  // `${port}${path}` -> html
  }

  async start(count) {
    this.servers = [];
    for (let i = 0; i < count; i++) {
      const server = http.createServer((req, res) => this.handle(server, req, res));
      await new Promise((resolve, reject) => {
        server.on('error', reject);
        server.listen(0, '127.0.0.1', resolve);
      });
      this.servers.push(server);
    }
    return this.servers.map((s) => s.address().port);
  }

  handle(server, req, res) {
    const url = new URL(req.url, 'http://x');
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
    const page = this.pages.get(`${server.address().port}${url.pathname}`);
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

// Runs Firefox on URL until `count` reports arrived (or the time is up),
// then ends it and everything it started.
async function runFirefox(prefix, overlay, firefox, profile, url, env, servers, count, ms) {
  const child = spawn(prefix[0], [...prefix.slice(1), overlay, firefox, '--headless', '--no-remote',
                                  '--profile', profile, url],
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

async function main() {
  const firefox = findFirefox();
  if (!firefox) {
    console.log('firefox-esr is not installed: skipped');
    return SKIP;
  }
  const hostExe = option('--host');
  const makeExtension = option('--make-extension');
  const makeXpi = option('--make-xpi');
  const policyTemplate = option('--policies');

  const T = fs.mkdtempSync(path.join(os.tmpdir(), 'quenta-firefox-'));
  const servers = new Servers();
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
    const [bankPort, otherPort] = await servers.start(2);
    const bankOrigin = `http://localhost:${bankPort}`;

    // The extension for an allow-list naming only the bank's origin, packed
    // as the package packs it.
    execFileSync('sh', [makeExtension, '--host', hostExe, bankOrigin, `${T}/ext`], { stdio: 'inherit' });
    const xpi = `${T}/quenta-sign.xpi`;
    execFileSync('sh', [makeXpi, `${T}/ext/firefox`, xpi], { stdio: 'inherit' });
    const geckoId = JSON.parse(fs.readFileSync(`${T}/ext/firefox/manifest.json`, 'utf8'))
      .browser_specific_settings.gecko.id;

    // The policy file as the package writes it, naming this XPI instead of
    // the installed one, where Firefox reads it.
    const overlay = `${T}/etc`;
    fs.mkdirSync(`${overlay}/firefox/policies`, { recursive: true });
    const policy = fs.readFileSync(policyTemplate, 'utf8')
      .replaceAll('@QUENTA_GECKO_ID@', geckoId)
      .replaceAll('@QUENTA_XPI_URL@', `file://${xpi}`);
    fs.writeFileSync(`${overlay}/firefox/policies/policies.json`, policy);

    // The host manifest where Firefox looks for a user's hosts.
    const manifestDir = `${dirs.home}/.mozilla/native-messaging-hosts`;
    fs.mkdirSync(manifestDir, { recursive: true });
    fs.copyFileSync(`${T}/ext/native-messaging-hosts/firefox/${HOST_NAME}.json`,
                    `${manifestDir}/${HOST_NAME}.json`);

    const env = Object.assign({}, process.env, {
      HOME: dirs.home, XDG_CONFIG_HOME: dirs.config, XDG_CONFIG_DIRS: dirs.xdg,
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
    const elsewhere = [`http://127.0.0.1:${bankPort}/probe`, `http://localhost:${otherPort}/probe`];
    servers.pages.set(`${bankPort}/bank.html`, bankPage(steps.map((s) => s[0]), 60, elsewhere[0]));
    servers.pages.set(`${bankPort}/probe`, probePage(elsewhere[1]));
    servers.pages.set(`${otherPort}/probe`, probePage(null));

    // A test profile that lets the unsigned add-on in.
    writeProfile(`${T}/profile`, { 'xpinstall.signatures.required': false });
    const run = await runFirefox(prefix, overlay, firefox, `${T}/profile`, `${bankOrigin}/bank.html`,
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
      for (const url of elsewhere) {
        const origin = new URL(url).origin;
        const r = run.reports.find((x) => x.page === 'probe' && x.origin === origin);
        if (!r) throw new Error(`no report from ${origin}`);
        expect(`${origin}: object`, r.object, 'undefined');
        expect(`${origin}: seen at start`, r.seenAtStart, 'undefined');
      }
    });

    // The same policy with a profile as every user has it: signatures
    // required, so the unsigned add-on is refused.
    servers.pages.set(`${bankPort}/bank.html`, bankPage([], 20, null));
    writeProfile(`${T}/profile-signed-only`, {});
    const strict = await runFirefox(prefix, overlay, firefox, `${T}/profile-signed-only`,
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
    servers.close();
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
