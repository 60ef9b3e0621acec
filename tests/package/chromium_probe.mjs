// Opens pages in a fresh or given Chromium profile, exactly as a user starts
// the browser (no extension flag), and checks which of them get the
// component object.
//
//   node chromium_probe.mjs --browser /usr/bin/chromium --profile DIR
//        [--serve PORT:DIR] [--wait SECONDS] [--arg BROWSER_ARG]... [--update-now]
//        [--worker VERSION] [--sign KEYTOOL] EXPECTATION...
//
// EXPECTATION is URL=component (the page gets window.QuentaSign and its
// TestComponent answers "OK|1,3,0,85" through the installed host) or
// URL=none (no object, no content script). The bank pages are served on the
// URLs' ports; --serve serves DIR (update.xml and the CRX) on 127.0.0.1:PORT,
// as a bank serves them for the browser policy. Pages that expect the
// component are checked first, reloaded until the extension arrives (a
// policy installs it in the background after start) or --wait runs out; the
// others after that, when the extension is surely there. --arg passes a
// switch to the browser (none of them loads an extension). --update-now
// first asks the browser to look for extension updates at once, as the
// Update button of chrome://extensions does (it looks every few hours on
// its own). --worker VERSION checks that the extension's service worker
// that ran is that version's (background-VERSION.js), and gives a worker
// being registered anew at start-up up to 5 s before the first page: a page
// opened while the browser still replaces the earlier version's worker can
// have its first call fail: the content script sends a call again over a
// fresh port only when the closing worker never took it, since a call taken
// may have reached the component (a key generated twice, a PIN changed
// twice). --sign KEYTOOL then signs a payment
// order on the first page that gets the component, in the host's real sign
// dialog (the password typed on $DISPLAY with xdotool), with a software key
// the given key tool wrapped, and verifies the signature with openssl.
// Prints one line per expectation; exit status 0 when all held, 1 if not.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { answer, hex, makeSigningKey, paymentOrder, verifySignAnswer, whyNoDialogs, windowNames,
         within } from '../support/sign_dialog.mjs';

const args = process.argv.slice(2);
let browserPath = '/usr/bin/chromium';
let profile = null;
let wait = 60;
const serve = [];
const extraArgs = [];
let updateNow = false;
let worker = null;
let keytool = null;
const expectations = [];
for (let i = 0; i < args.length; i++) {
  if (args[i] === '--browser') browserPath = args[++i];
  else if (args[i] === '--profile') profile = args[++i];
  else if (args[i] === '--wait') wait = Number(args[++i]);
  else if (args[i] === '--arg') extraArgs.push(args[++i]);
  else if (args[i] === '--update-now') updateNow = true;
  else if (args[i] === '--worker') worker = `/background-${args[++i]}.js`;
  else if (args[i] === '--sign') keytool = args[++i];
  else if (args[i] === '--serve') {
    const [port, dir] = args[++i].split(/:(.*)/s);
    serve.push({ port: Number(port), dir });
  } else {
    const at = args[i].lastIndexOf('=');
    expectations.push({ url: args[i].slice(0, at), want: args[i].slice(at + 1) });
  }
}
if (!profile || expectations.length === 0) {
  console.error('usage: chromium_probe.mjs --browser PATH --profile DIR [--serve PORT:DIR] URL=component|none...');
  process.exit(2);
}

const PAGE = '<!doctype html><html><head><meta charset="utf-8"><title>Bank</title></head><body>Bank</body></html>';
const requests = [];

function listen(port, handler) {
  return new Promise((resolve, reject) => {
    const server = http.createServer(handler);
    server.on('error', reject);
    server.listen(port, '127.0.0.1', () => resolve(server));
  });
}

const servers = [];
for (const port of new Set(expectations.map((e) => Number(new URL(e.url).port)))) {
  servers.push(await listen(port, (req, res) => {
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8', 'cache-control': 'no-store' });
    res.end(PAGE);
  }));
}
for (const { port, dir } of serve) {
  servers.push(await listen(port, (req, res) => {
    const name = path.basename(new URL(req.url, 'http://x').pathname);
    requests.push(name);
    const file = path.join(dir, name);
    if (!fs.existsSync(file)) { res.writeHead(404); res.end(); return; }
    const type = name.endsWith('.xml') ? 'text/xml' : 'application/x-chrome-extension';
    res.writeHead(200, { 'content-type': type, 'cache-control': 'no-store' });
    res.end(fs.readFileSync(file));
  }));
}

// ------------------------------------------------------------ DevTools over a pipe

const child = spawn(browserPath, [
  '--headless=new', '--no-sandbox', '--disable-gpu', '--no-first-run', '--no-default-browser-check',
  '--remote-debugging-pipe', `--user-data-dir=${profile}`, ...extraArgs, 'about:blank',
], { stdio: ['ignore', 'ignore', 'pipe', 'pipe', 'pipe'] });
let log = '';
child.stderr.on('data', (d) => { log += d; });
const exited = new Promise((resolve) => child.on('exit', resolve));
let next = 1;
let buffer = '';
const waiting = new Map();
const listeners = [];
child.stdio[4].on('data', (d) => {
  buffer += d.toString('utf8');
  let end;
  while ((end = buffer.indexOf('\0')) >= 0) {
    const m = JSON.parse(buffer.slice(0, end));
    buffer = buffer.slice(end + 1);
    if (m.id && waiting.has(m.id)) {
      const { resolve, reject } = waiting.get(m.id);
      waiting.delete(m.id);
      if (m.error) reject(new Error(m.error.message)); else resolve(m.result);
    } else {
      for (const l of listeners) l(m);
    }
  }
});
function send(method, params = {}, sessionId = undefined) {
  const id = next++;
  child.stdio[3].write(JSON.stringify(sessionId ? { id, method, params, sessionId } : { id, method, params }) + '\0');
  return new Promise((resolve, reject) => waiting.set(id, { resolve, reject }));
}
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function openPage(url) {
  const { targetId } = await send('Target.createTarget', { url: 'about:blank' });
  const { sessionId } = await send('Target.attachToTarget', { targetId, flatten: true });
  const contexts = [];
  listeners.push((m) => {
    if (m.sessionId === sessionId && m.method === 'Runtime.executionContextCreated') contexts.push(m.params.context);
  });
  await send('Page.enable', {}, sessionId);
  await send('Runtime.enable', {}, sessionId);
  const page = {
    targetId, sessionId, contexts,
    async load() {
      contexts.length = 0;
      const loaded = new Promise((resolve) => {
        const l = (m) => {
          if (m.sessionId === sessionId && m.method === 'Page.loadEventFired') {
            listeners.splice(listeners.indexOf(l), 1);
            resolve();
          }
        };
        listeners.push(l);
      });
      await send('Page.navigate', { url }, sessionId);
      await loaded;
    },
    async eval(expression) {
      const r = await send('Runtime.evaluate', { expression, awaitPromise: true, returnByValue: true }, sessionId);
      if (r.exceptionDetails) return { threw: r.exceptionDetails.text };
      return r.result.value;
    },
  };
  await page.load();
  return page;
}

// A payment order signed in the real sign dialog with a software key the
// page hands in; the signature verified with the key's public half.
async function signOn(page, url) {
  const why = whyNoDialogs();
  if (why) {
    report(false, `${url}: cannot sign in the dialog (${why})`);
    return;
  }
  const PASSWORD = 'tajne-haslo-1';
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quenta-sign-key-'));
  try {
    const key = makeSigningKey(dir, keytool, PASSWORD);
    const { order, orderHex } = paymentOrder();
    const call = (expression) => page.eval(`window.QuentaSign.${expression}`);
    await call('SetLanguage(1)');
    const set = await call(`SetKey('K1', '${hex('Main key')}', '${key.keyHex}', 0)`);
    if (set !== '0') throw new Error(`SetKey answered ${JSON.stringify(set)}`);
    await call('SetSignDialogType(2)');
    const signing = call(`Sign('|K1|', 'K1', '${orderHex}')`);
    await within(answer('^Sign order$', PASSWORD), 60000, 'the sign dialog');
    verifySignAnswer(await within(signing, 60000, 'the Sign result'), 'K1', key, order);
    report(true, `${url}: a payment order signed in the sign dialog, verified by openssl`);
  } catch (e) {
    report(false, `${url}: signing in the sign dialog: ${e.message} (windows: ${await windowNames()})`);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

let failed = 0;
function report(ok, text) {
  console.log(`${ok ? 'ok' : 'FAIL'} ${text}`);
  if (!ok) failed++;
}

const targets = [];
listeners.push((m) => {
  if (m.method === 'Target.targetCreated' || m.method === 'Target.targetInfoChanged') targets.push(m.params.targetInfo);
});

try {
  await send('Target.setDiscoverTargets', { discover: true });
  if (updateNow) {
    const { targetId } = await send('Target.createTarget', { url: 'chrome://extensions' });
    const { sessionId } = await send('Target.attachToTarget', { targetId, flatten: true });
    let r = null;
    for (let i = 0; i < 20; i++) {
      r = await send('Runtime.evaluate', {
        expression: `typeof chrome !== 'undefined' && chrome.developerPrivate
          ? new Promise((resolve) => chrome.developerPrivate.updateProfileConfiguration(
              { inDeveloperMode: true },
              () => chrome.developerPrivate.autoUpdate(() => resolve('asked')))) : 'not ready'`,
        awaitPromise: true, returnByValue: true }, sessionId);
      if (r.result && r.result.value === 'asked') break;
      await sleep(500);
    }
    report(r && r.result && r.result.value === 'asked', 'asked for extension updates');
    await send('Target.closeTarget', { targetId });
  }
  // A worker registered anew starts with the browser; one already
  // registered starts with the first page that connects.
  const running = () => targets.some((t) => t.type === 'service_worker' && t.url.endsWith(worker));
  if (worker) {
    const until = Date.now() + 5000;
    while (!running() && Date.now() < until) await sleep(250);
  }
  const ordered = [...expectations.filter((e) => e.want === 'component'),
                   ...expectations.filter((e) => e.want !== 'component')];
  for (const { url, want } of ordered) {
    const page = await openPage(url);
    let kind = await page.eval('typeof window.QuentaSign');
    if (want === 'component') {
      const until = Date.now() + wait * 1000;
      while (kind !== 'object' && Date.now() < until) {
        await sleep(1000);
        await page.load();
        kind = await page.eval('typeof window.QuentaSign');
      }
      const answer = kind === 'object' ? await page.eval('window.QuentaSign.TestComponent()') : kind;
      report(answer === 'OK|1,3,0,85', `${url}: TestComponent() = ${JSON.stringify(answer)}`);
      if (keytool && kind === 'object') {
        await signOn(page, url);
        keytool = null;
      }
    } else {
      const scripts = page.contexts.filter((c) => c.auxData && c.auxData.type === 'isolated').length;
      report(kind === 'undefined' && scripts === 0,
             `${url}: no object (typeof ${kind}, ${scripts} content script contexts)`);
    }
    await send('Target.closeTarget', { targetId: page.targetId });
  }
  if (worker) report(running(), `the extension's service worker is ${worker.slice(1)}`);
} catch (e) {
  report(false, `${e.message}`);
}
if (serve.length) console.log(`update server requests: ${requests.join(' ') || 'none'}`);
try {
  await Promise.race([send('Browser.close'), sleep(5000)]);
} catch (e) { /* gone */ }
const killer = setTimeout(() => child.kill('SIGKILL'), 5000);
await exited;
clearTimeout(killer);
for (const s of servers) s.close();
if (failed && process.env.QUENTA_PROBE_LOG) console.log(log);
process.exit(failed ? 1 : 0);
