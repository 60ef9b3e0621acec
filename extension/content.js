// The extension's side of the page channel: takes calls the page's
// QuentaSign object posts, passes them to the background over one port per
// page (one port, one component process, one key list), and posts replies
// and page events back.
(() => {
  'use strict';
  // @QUENTA_ALLOWED_HERE@ (scripts/make-extension.sh puts extension/allowed_here.js here)

  const api = globalThis.browser || globalThis.chrome;
  const CHANNEL = 'quenta-sign';
  // Ids of the calls sent and not yet answered, oldest first. The component
  // answers in order, so a reply it could not give an id to belongs to the
  // oldest one.
  let inFlight = [];
  // Calls the background has not yet confirmed taking. A port that closes
  // before the confirmation (the browser replacing the extension's worker
  // after an update, say) never passed them on, so they go once more over a
  // fresh port; a call the background took is never sent twice.
  let unconfirmed = [];
  let port = null;

  function toPage(message) {
    window.postMessage(Object.assign({ channel: CHANNEL, dir: 'to-page' }, message), origin);
  }

  function reply(body) {
    inFlight = inFlight.filter((id) => id !== body.id);
    unconfirmed = unconfirmed.filter((call) => call.id !== body.id);
    toPage({ type: 'reply', reply: body });
  }

  function failAll(reason) {
    const ids = inFlight;
    inFlight = [];
    unconfirmed = [];
    for (const id of ids) toPage({ type: 'reply', reply: { id, error: reason } });
  }

  function fromBackground(message) {
    if (!message || typeof message !== 'object') return;
    if (Number.isSafeInteger(message.accepted)) {
      unconfirmed = unconfirmed.filter((call) => call.id !== message.accepted);
    } else if (typeof message.event === 'string') {
      toPage({ type: 'event', event: message.event, args: message.args });
    } else if (typeof message.disconnected === 'string') {
      failAll(message.disconnected);
    } else if (Number.isSafeInteger(message.id)) {
      reply(message);
    } else if (message.id === null && inFlight.length) {
      reply(Object.assign({}, message, { id: inFlight[0] }));
    }
  }

  function send(call) {
    try {
      if (!port) connect();
      port.postMessage({ id: call.id, method: call.method, args: call.args });
    } catch (e) {
      port = null;
      reply({ id: call.id, error: 'the signing extension is not available: ' + e.message });
    }
  }

  function connect() {
    const p = api.runtime.connect({ name: CHANNEL });
    port = p;
    p.onMessage.addListener(fromBackground);
    p.onDisconnect.addListener(() => {
      if (port === p) port = null;
      const again = unconfirmed.filter((call) => !call.resent);
      unconfirmed = [];
      const lost = new Set(again.map((call) => call.id));
      const ids = inFlight.filter((id) => !lost.has(id));
      inFlight = inFlight.filter((id) => lost.has(id));
      for (const id of ids) {
        toPage({ type: 'reply', reply: { id, error: 'the signing extension closed the connection' } });
      }
      for (const call of again) {
        call.resent = true;
        unconfirmed.push(call);
        send(call);
      }
    });
  }

  window.addEventListener('message', (event) => {
    if (event.source !== window || event.origin !== origin) return;
    const m = event.data;
    if (!m || m.channel !== CHANNEL || m.dir !== 'to-ext' || m.type !== 'call') return;
    if (!Number.isSafeInteger(m.id) || typeof m.method !== 'string' || !Array.isArray(m.args)) return;
    inFlight.push(m.id);
    const call = { id: m.id, method: m.method, args: m.args, resent: false };
    unconfirmed.push(call);
    send(call);
  });
})();
