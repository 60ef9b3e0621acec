// The extension's content script against a scripted background: which calls
// go again over a fresh port when the port closes (the browser replacing the
// extension's worker after an update closes it), and which fail instead.
// A call the background confirmed taking must never be sent twice: a Sign
// sent twice would sign twice.
//
//   node content_script_test.mjs PATH/extension/content.js
import fs from 'node:fs';
import vm from 'node:vm';

const source = fs.readFileSync(process.argv[2], 'utf8');
const ORIGIN = 'https://bank.example';

// One page with the content script, a browser that hands out ports.
function page() {
  const ports = [];
  const toPage = [];
  const listeners = [];
  const context = {
    origin: ORIGIN,
    chrome: {
      runtime: {
        connect() {
          const port = { sent: [], onMessage: [], onDisconnect: [] };
          port.postMessage = (m) => port.sent.push(m);
          port.onMessage = { listeners: [], addListener(f) { this.listeners.push(f); } };
          port.onDisconnect = { listeners: [], addListener(f) { this.listeners.push(f); } };
          port.deliver = (m) => port.onMessage.listeners.forEach((f) => f(m));
          port.close = () => port.onDisconnect.listeners.forEach((f) => f());
          ports.push(port);
          return port;
        },
      },
    },
    window: {
      addEventListener: (type, f) => listeners.push(f),
      postMessage: (m) => toPage.push(m),
    },
  };
  context.globalThis = context;
  vm.runInNewContext(source, context);
  const window = context.window;
  return {
    ports, toPage,
    call(id, method, ...args) {
      const data = { channel: 'quenta-sign', dir: 'to-ext', type: 'call', id, method, args };
      listeners.forEach((f) => f({ source: window, origin: ORIGIN, data }));
    },
    replies: () => toPage.filter((m) => m.type === 'reply').map((m) => m.reply),
  };
}

const cases = [
  ['a call the closing port never confirmed goes again over a fresh port', (p) => {
    p.call(1, 'Sign', '|K1|', 'K1', '00');
    p.ports[0].close();
    p.ports[1].deliver({ accepted: 1 });
    p.ports[1].deliver({ id: 1, result: '0|K1|AB' });
    return { ports: p.ports.map((x) => x.sent.map((m) => m.id)), replies: p.replies() };
  }, { ports: [[1], [1]], replies: [{ id: 1, result: '0|K1|AB' }] }],

  ['a call the background took fails when its port closes and is not sent again', (p) => {
    p.call(1, 'Sign', '|K1|', 'K1', '00');
    p.ports[0].deliver({ accepted: 1 });
    p.ports[0].close();
    return { ports: p.ports.map((x) => x.sent.map((m) => m.id)), replies: p.replies() };
  }, { ports: [[1]], replies: [{ id: 1, error: 'the signing extension closed the connection' }] }],

  ['a call goes again once only', (p) => {
    p.call(1, 'TestComponent');
    p.ports[0].close();
    p.ports[1].close();
    return { ports: p.ports.map((x) => x.sent.map((m) => m.id)), replies: p.replies() };
  }, { ports: [[1], [1]], replies: [{ id: 1, error: 'the signing extension closed the connection' }] }],

  ['of two calls on a closing port only the unconfirmed one goes again, answers keep their ids', (p) => {
    p.call(1, 'SetLanguage', 1);
    p.call(2, 'GetKeyList');
    p.ports[0].deliver({ accepted: 1 });
    p.ports[0].close();
    p.ports[1].deliver({ accepted: 2 });
    p.ports[1].deliver({ id: null, result: '0|' });
    return { ports: p.ports.map((x) => x.sent.map((m) => m.id)), replies: p.replies() };
  }, { ports: [[1, 2], [2]],
       replies: [{ id: 1, error: 'the signing extension closed the connection' }, { id: 2, result: '0|' }] }],

  ['a component that stopped fails every open call, none goes again', (p) => {
    p.call(1, 'Sign', '|K1|', 'K1', '00');
    p.ports[0].deliver({ accepted: 1 });
    p.ports[0].deliver({ disconnected: 'the signing component stopped' });
    p.ports[0].close();
    return { ports: p.ports.map((x) => x.sent.map((m) => m.id)), replies: p.replies() };
  }, { ports: [[1]], replies: [{ id: 1, error: 'the signing component stopped' }] }],
];

let failed = 0;
for (const [name, body, expected] of cases) {
  let got;
  try {
    got = body(page());
  } catch (e) {
    got = { threw: e.message };
  }
  const ok = JSON.stringify(got) === JSON.stringify(expected);
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${name}`);
  if (!ok) {
    console.log(`     got      ${JSON.stringify(got)}\n     expected ${JSON.stringify(expected)}`);
    failed++;
  }
}
process.exit(failed ? 1 : 0);
