// What the browser test and the screenshot share: child processes ended by their PID, headless
// Chromium driven over the DevTools protocol, and bounded waits on what the page shows.
import {spawn, execFileSync} from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import WebSocket from 'ws';

export function chromiumPath() {
  const wanted = process.env.CHROMIUM || 'chromium';
  if (wanted.includes('/')) return fs.existsSync(wanted) ? wanted : null;
  try {
    return execFileSync('sh', ['-c', `command -v ${wanted}`], {encoding: 'utf8'}).trim() || null;
  } catch {
    return null;
  }
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// A child whose output is kept, ended by its PID: SIGTERM, then SIGKILL after a grace period.
export class Child {
  constructor(name, command, args, options = {}) {
    this.name = name;
    this.output = '';
    this.process = spawn(command, args, {stdio: ['ignore', 'pipe', 'pipe'], ...options});
    this.exited = new Promise((resolve) => {
      this.process.once('exit', (code, signal) => resolve({code, signal}));
      this.process.once('error', (error) => resolve({code: null, signal: null, error}));
    });
    this.exit = null;
    this.exited.then((exit) => (this.exit = exit));
    for (const stream of [this.process.stdout, this.process.stderr]) {
      stream.setEncoding('utf8');
      stream.on('data', (chunk) => {
        // The last 64 KiB are enough to tell why a run failed.
        this.output = (this.output + chunk).slice(-65536);
      });
    }
  }

  async stop(graceMs = 5000) {
    if (this.exit) return this.exit;
    this.process.kill('SIGTERM');
    const ended = await Promise.race([this.exited, sleep(graceMs).then(() => null)]);
    if (ended) return ended;
    this.process.kill('SIGKILL');
    return this.exited;
  }

  // Waits until the output matches, the child ends or the time runs out; the match or null.
  async waitFor(pattern, ms) {
    const until = Date.now() + ms;
    while (Date.now() < until && !this.exit) {
      const m = pattern.exec(this.output);
      if (m) return m;
      await sleep(50);
    }
    return pattern.exec(this.output);
  }

  describe() {
    const state = this.exit ? `exited ${JSON.stringify(this.exit)}` : 'running';
    return `${this.name} (pid ${this.process.pid}, ${state}):\n${this.output}`;
  }
}

function groupAlive(pgid) {
  try {
    process.kill(-pgid, 0);
    return true;
  } catch {
    return false;
  }
}

// Waits for the processes of a group that this run started to end, then kills what is left.
async function endGroup(pgid, ms) {
  const until = Date.now() + ms;
  while (groupAlive(pgid) && Date.now() < until) await sleep(50);
  if (groupAlive(pgid)) {
    process.kill(-pgid, 'SIGKILL');
    while (groupAlive(pgid) && Date.now() < until + 2000) await sleep(50);
  }
}

// Repeats `probe` every `everyMs` until it gives a truthy value or `ms` pass; that value, or
// the last one.
export async function poll(probe, ms, everyMs = 200) {
  const until = Date.now() + ms;
  let last;
  do {
    last = await probe();
    if (last) return last;
    await sleep(everyMs);
  } while (Date.now() < until);
  return last;
}

// One DevTools connection: commands by id, optionally in a target's session.
class Cdp {
  constructor(socket) {
    this.socket = socket;
    this.next = 1;
    this.pending = new Map();
    socket.on('message', (data) => {
      const message = JSON.parse(data);
      const waiting = message.id !== undefined && this.pending.get(message.id);
      if (!waiting) return;
      this.pending.delete(message.id);
      if (message.error) waiting.reject(new Error(`${waiting.method}: ${message.error.message}`));
      else waiting.resolve(message.result);
    });
    socket.on('close', () => {
      for (const waiting of this.pending.values()) {
        waiting.reject(new Error('DevTools connection closed'));
      }
      this.pending.clear();
    });
  }

  send(method, params = {}, sessionId = undefined, ms = 15000) {
    const id = this.next++;
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.pending.delete(id);
        reject(new Error(`${method}: no answer in ${ms} ms`));
      }, ms);
      this.pending.set(id, {
        method,
        resolve: (v) => { clearTimeout(timer); resolve(v); },
        reject: (e) => { clearTimeout(timer); reject(e); },
      });
      this.socket.send(JSON.stringify({id, method, params, ...(sessionId ? {sessionId} : {})}));
    });
  }
}

// Headless Chromium with a profile of its own, on a DevTools port it picks and prints.
export class Browser {
  static async start(executable, {width = 1400, height = 900} = {}) {
    const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'page-chromium-'));
    // In a process group of its own, so that its helper processes can be waited for by the
    // group's id once it has ended.
    const child = new Child('chromium', executable, [
      '--headless=new', '--no-sandbox', '--remote-debugging-port=0', `--user-data-dir=${profile}`,
      '--no-first-run', '--no-default-browser-check', '--disable-gpu', '--disable-extensions',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--password-store=basic', '--use-mock-keychain', `--window-size=${width},${height}`,
      'about:blank',
    ], {detached: true});
    const browser = new Browser(child, profile);
    const found = await child.waitFor(/DevTools listening on (ws:\/\/\S+)/, 20000);
    if (!found) {
      await browser.close();
      throw new Error(`no DevTools address from ${child.describe()}`);
    }
    const socket = new WebSocket(found[1], {perMessageDeflate: false});
    await new Promise((resolve, reject) => {
      socket.once('open', resolve);
      socket.once('error', reject);
    });
    browser.cdp = new Cdp(socket);
    browser.socket = socket;
    return browser;
  }

  constructor(child, profile) {
    this.child = child;
    this.profile = profile;
  }

  // A new tab at `url`, with the page and runtime domains on.
  async open(url, {width = 1400, height = 900} = {}) {
    const {targetId} = await this.cdp.send('Target.createTarget', {url: 'about:blank'});
    const {sessionId} = await this.cdp.send('Target.attachToTarget', {targetId, flatten: true});
    const page = new Page(this.cdp, sessionId);
    await page.send('Page.enable');
    await page.send('Runtime.enable');
    await page.send('Emulation.setDeviceMetricsOverride',
      {width, height, deviceScaleFactor: 1, mobile: false});
    await page.send('Page.navigate', {url});
    return page;
  }

  async close() {
    if (this.cdp) {
      await this.cdp.send('Browser.close', {}, undefined, 5000).catch(() => {});
    }
    if (this.socket) this.socket.terminate();
    await this.child.stop(5000);
    await endGroup(this.child.process.pid, 5000);
    fs.rmSync(this.profile, {recursive: true, force: true, maxRetries: 5, retryDelay: 100});
  }
}

class Page {
  constructor(cdp, sessionId) {
    this.cdp = cdp;
    this.sessionId = sessionId;
  }

  send(method, params = {}) {
    return this.cdp.send(method, params, this.sessionId);
  }

  // The value of an expression in the page; an exception in it is thrown here.
  async evaluate(expression) {
    const {result, exceptionDetails} = await this.send('Runtime.evaluate', {
      expression, returnByValue: true, awaitPromise: true,
    });
    if (exceptionDetails) {
      const why = exceptionDetails.exception?.description ?? exceptionDetails.text;
      throw new Error(`in the page: ${why}`);
    }
    return result.value;
  }

  exists(selector) {
    return this.evaluate(`!!document.querySelector(${JSON.stringify(selector)})`);
  }

  // The text of the first element matching the selector, null when there is none.
  text(selector) {
    const e = `document.querySelector(${JSON.stringify(selector)})`;
    return this.evaluate(`${e}?.textContent ?? null`);
  }

  // Types a value into an input or a select, then tells the page it changed, as leaving the
  // field does.
  setValue(selector, value) {
    return this.evaluate(`(() => {
      const e = document.querySelector(${JSON.stringify(selector)});
      e.value = ${JSON.stringify(value)};
      e.dispatchEvent(new Event('input', {bubbles: true}));
      e.dispatchEvent(new Event('change', {bubbles: true}));
    })()`);
  }

  // A mouse click at the middle of the first element matching the selector, as a person's:
  // pressed and released where the element is on the screen. False when there is none.
  async click(selector) {
    const box = await this.evaluate(`(() => {
      const e = document.querySelector(${JSON.stringify(selector)});
      if (!e) return null;
      e.scrollIntoView({block: 'center'});
      const r = e.getBoundingClientRect();
      return {x: r.left + r.width / 2, y: r.top + r.height / 2};
    })()`);
    if (!box) return false;
    for (const type of ['mousePressed', 'mouseReleased']) {
      await this.send('Input.dispatchMouseEvent',
        {type, x: box.x, y: box.y, button: 'left', clickCount: 1});
    }
    return true;
  }

  async screenshot(file) {
    const {data} = await this.send('Page.captureScreenshot', {format: 'png'});
    fs.writeFileSync(file, Buffer.from(data, 'base64'));
  }
}
