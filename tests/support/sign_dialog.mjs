// Driving the host's real dialogs from a browser test the way a person does,
// and checking what comes out: a software key wrapped by the key tool, an
// order, the window answered with synthesised input (xdotool on $DISPLAY),
// the signature verified by openssl.
import { execFile, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import { promisify } from 'node:util';

export const run = promisify(execFile);
export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
export const hex = (text) => Buffer.from(text, 'utf8').toString('hex').toUpperCase();

// Why dialogs cannot be driven here, or '' when they can.
export function whyNoDialogs() {
  if (!process.env.DISPLAY) return 'no DISPLAY';
  try {
    execFileSync('xdotool', ['version'], { stdio: 'ignore', timeout: 10000 });
  } catch (e) {
    return 'no xdotool';
  }
  return '';
}

// Rejects when the promise has not settled in time.
export function within(promise, ms, what) {
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`timed out waiting for ${what}`)), ms);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

// The first shown window whose name matches, waited for up to 30 s.
export async function findWindow(title) {
  const { stdout } = await run('timeout', ['30', 'xdotool', 'search', '--sync', '--onlyvisible',
                                           '--name', title], { timeout: 40000 });
  const window = stdout.split('\n').filter(Boolean)[0];
  if (!window) throw new Error(`no window ${title}`);
  return window;
}

// Answers a window: waits for it, puts the pointer on it (no window
// manager: keyboard focus follows the pointer), types the text if any and
// presses Return.
export async function answer(title, text) {
  const window = await findWindow(title);
  await sleep(500);
  const geometry = (await run('xdotool', ['getwindowgeometry', '--shell', window],
                              { timeout: 10000 })).stdout;
  const value = (name) => Number((new RegExp(`^${name}=(\\d+)`, 'm').exec(geometry) || [])[1]);
  const [x, y, width] = [value('X'), value('Y'), value('WIDTH')];
  if ([x, y, width].some(Number.isNaN)) throw new Error(`no geometry for ${title}: ${geometry}`);
  await run('xdotool', ['mousemove', String(x + Math.floor(width / 2)), String(y + 20)],
            { timeout: 10000 });
  await sleep(300);
  if (text) await run('xdotool', ['type', '--delay', '40', text], { timeout: 30000 });
  await run('xdotool', ['key', 'Return'], { timeout: 10000 });
}

// Waits until no window with this name is shown.
export async function gone(title) {
  for (;;) {
    try {
      await run('xdotool', ['search', '--onlyvisible', '--name', title], { timeout: 10000 });
    } catch (e) {
      if (e.code === 1) return;  // nothing found
      throw e;
    }
    await sleep(200);
  }
}

// The names of the windows shown, for a failure message.
export async function windowNames() {
  try {
    const { stdout } = await run('xdotool', ['search', '--onlyvisible', '--name', '.'], { timeout: 10000 });
    const names = [];
    for (const w of stdout.split('\n').filter(Boolean))
      names.push(JSON.stringify((await run('xdotool', ['getwindowname', w], { timeout: 10000 })).stdout.trim()));
    return names.join(', ') || 'none';
  } catch (e) {
    return 'none';
  }
}

// A fresh RSA key in DIR, wrapped by the key tool under `password` as pages
// hand keys in. The public half stays in DIR for the verification.
export function makeSigningKey(dir, keytool, password) {
  const keyPem = `${dir}/key.pem`;
  const pubPem = `${dir}/pub.pem`;
  execFileSync('openssl', ['genrsa', '-out', keyPem, '2048'], { stdio: 'ignore' });
  execFileSync('openssl', ['rsa', '-in', keyPem, '-pubout', '-out', pubPem], { stdio: 'ignore' });
  const keyHex = execFileSync(keytool, ['wrap', '--in', keyPem, '--hex'], {
    env: Object.assign({}, process.env, { QUENTA_KEY_PASSWORD: password }),
  }).toString('utf8').trim();
  if (!/^[0-9A-Fa-f]+$/.test(keyHex)) throw new Error(`keytool gave no hex key: ${keyHex.slice(0, 80)}`);
  return { keyHex, pubPem, dir };
}

// A payment order as banks send it, its bytes and their hex form.
export function paymentOrder() {
  const order = Buffer.from('_ZLECENIE_|1:Kwota:1 250,00 PLN|2:Odbiorca:Jan Kowalski|' +
                            '3:Tytul:Faktura 7/2026|', 'utf8');
  return { order, orderHex: order.toString('hex').toUpperCase() };
}

// Checks a Sign answer "0|KEYID|SIGNATURE" and verifies the signature over
// the order with the key's public half; throws with the reason otherwise.
export function verifySignAnswer(answerText, keyId, key, order) {
  const m = new RegExp(`^0\\|${keyId}\\|([0-9A-F]+)$`).exec(answerText);
  if (!m) throw new Error(`Sign: got ${JSON.stringify(answerText)}`);
  const signature = Buffer.from(m[1], 'hex');
  if (signature.length !== 256) throw new Error(`signature of ${signature.length} bytes, not 256`);
  fs.writeFileSync(`${key.dir}/sig.bin`, signature);
  fs.writeFileSync(`${key.dir}/order.bin`, order);
  try {
    const out = execFileSync('openssl', ['dgst', '-sha256', '-verify', key.pubPem, '-signature',
                                         `${key.dir}/sig.bin`, `${key.dir}/order.bin`]).toString('utf8').trim();
    if (out !== 'Verified OK') throw new Error(out);
  } catch (e) {
    throw new Error(`openssl does not verify the signature: ${e.stdout || ''}${e.stderr || ''}${e.message}`);
  }
}
