// The bridge's page in headless Chromium while a publisher runs: asked over the DevTools protocol
// in real time, the page lists the topic with its rate, shows the height map, plots a clicked
// joint position whose value keeps changing, and answers a DynamicParam call from its form.
// PAGE_PUBLISHER and PAGE_BRIDGE name the programs; CHROMIUM, when set, the browser.
import {describe, test, before, after} from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';

import {Browser, Child, chromiumPath, poll} from './harness.js';

const publisherProgram = process.env.PAGE_PUBLISHER;
const bridgeProgram = process.env.PAGE_BRIDGE;
const chromium = chromiumPath();
const skip =
  !chromium ? 'no chromium on this machine (Debian package chromium; ./run setup installs it)'
  : !publisherProgram || !bridgeProgram ? 'PAGE_PUBLISHER and PAGE_BRIDGE name no programs'
  : false;

// Waits are bounded: discovery on loopback and the first messages come within seconds.
const WAIT_MS = 20000;
// A domain of this run's own, away from the C++ tests' 1..200.
const domain = String(201 + (process.pid % 30));
const topic = `/page_report_${process.pid}`;
const service = `/page_param_${process.pid}`;

let publisher;
let bridge;
let browser;
let page;

function get(url) {
  return new Promise((resolve) => {
    const request = http.get(url, (response) => {
      response.resume();
      response.on('end', () => resolve(response.statusCode));
    });
    request.on('error', () => resolve(null));
    request.setTimeout(2000, () => request.destroy());
  });
}

// One suite, so that each case has its own record in the junit report that the build reads.
describe('the bridge page in headless Chromium', () => {
  before(async () => {
    if (skip) return;
    const env = {...process.env, ROS_DOMAIN_ID: domain};
    publisher = new Child('page_publisher', publisherProgram,
      [topic, '--rate', '20', '--seconds', '90', '--service', service], {env});
    bridge = new Child('page_bridge', bridgeProgram,
      ['--address', '127.0.0.1', '--port', '0', '--allow-publish', '--seconds', '90'], {env});
    const serving = await bridge.waitFor(/serving on ws:\/\/127\.0\.0\.1:(\d+)/, WAIT_MS);
    assert.ok(serving, `the bridge does not serve\n${bridge.describe()}`);
    const url = `http://127.0.0.1:${serving[1]}/`;
    const served = await poll(async () => (await get(url)) === 200 || bridge.exit, WAIT_MS);
    assert.equal(served, true, `the bridge serves no page at ${url}\n${bridge.describe()}`);
    browser = await Browser.start(chromium);
    page = await browser.open(url);
  });

  // Both programs end cleanly on SIGTERM: a crash or a leak there fails the suite.
  after(async () => {
    if (browser) await browser.close();
    const unclean = [];
    for (const child of [bridge, publisher]) {
      if (!child) continue;
      const {code} = await child.stop();
      if (code !== 0) unclean.push(child.describe());
    }
    assert.deepEqual(unclean, [], 'a program did not end cleanly');
  });

  const row = `#topics tr[data-topic="${topic}"]`;

  test('the page lists the topic with its type, rate and bandwidth', {skip}, async () => {
    const listed = await poll(() => page.exists(row), WAIT_MS);
    assert.ok(listed, `${topic} is not listed; the page says ${await page.text('#status')}\n` +
      bridge.describe());
    assert.equal(await page.text(`${row} td.type`), 'core/msg/RobotReport');
    // 20 reports a second of 40344 bytes: the height map's 10000 floats and the rest.
    const figures = async () =>
      [await page.text(`${row} td.rate`), await page.text(`${row} td.bandwidth`)];
    const near = ([rate, bandwidth]) =>
      /^\d+\.\d\d Hz$/.test(rate) && Math.abs(parseFloat(rate) - 20) < 3 &&
      /^\d+\.\d\d KB\/s$/.test(bandwidth) && Math.abs(parseFloat(bandwidth) - 806.88) < 120;
    const shown = await poll(async () => near(await figures()), WAIT_MS);
    assert.ok(shown, `rate and bandwidth shown: ${(await figures()).join(', ')}`);
  });

  test('a clicked joint position is plotted, and its plotted value changes', {skip}, async () => {
    assert.ok(await page.click(row));
    const leaf = '[data-path="dof_pos[0]"]';
    assert.ok(await poll(() => page.exists(leaf), WAIT_MS),
      `no dof_pos[0] in the tree: ${await page.text('#message-note')}`);
    const joints = `document.querySelectorAll('[data-path^="dof_pos["]').length`;
    assert.equal(await page.evaluate(joints), 12);
    assert.ok(await page.click(leaf));
    const series = `#legend li[data-series="${topic} dof_pos[0]"]`;
    const seen = new Set();
    let points = 0;
    // Three different values over at least a second, read from the legend as it updates.
    const started = Date.now();
    const changed = await poll(async () => {
      const v = await page.text(`${series} .latest`);
      if (v !== null && v !== '–') seen.add(v);
      points = Number(await page.evaluate(
        `document.querySelector(${JSON.stringify(series)})?.dataset.points ?? 0`));
      return seen.size >= 3 && Date.now() - started >= 1000;
    }, WAIT_MS, 150);
    assert.ok(changed, `the plotted value took only ${[...seen].join(', ')}`);
    for (const v of seen) {
      assert.ok(Math.abs(Number(v)) <= 0.8 + 1e-6, `dof_pos[0] = ${v}: outside the sine's range`);
    }
    assert.ok(points >= 10, `${points} points plotted`);
    assert.ok(await page.exists(`${leaf}.plotted`), 'the leaf is not marked as plotted');
  });

  test('the height map is drawn 100 wide, and another width redraws it', {skip}, async () => {
    const info = () => page.text('#image-info');
    const drawn = await poll(async () => /^10000 values, 100 × 100/.test(await info()), WAIT_MS);
    assert.ok(drawn, `image: ${await info()}`);
    const size = () => page.evaluate(`(({width, height}) => [width, height])(
      document.querySelector('#image'))`);
    assert.deepEqual(await size(), [100, 100]);
    await page.setValue('#image-width', '50');
    assert.ok(await poll(async () => /50 × 200/.test(await info()), WAIT_MS), await info());
    assert.deepEqual(await size(), [50, 200]);
    // Not one flat colour: the terrain has dark and light cells.
    const spread = await page.evaluate(`(() => {
      const c = document.querySelector('#image');
      const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
      let lo = 255, hi = 0;
      for (let i = 0; i < d.length; i += 4) { lo = Math.min(lo, d[i]); hi = Math.max(hi, d[i]); }
      return hi - lo;
    })()`);
    assert.ok(spread > 200, `gray levels span ${spread}`);
  });

  test('the form sends a DynamicParam call and shows the answer', {skip}, async () => {
    const option = await poll(() => page.evaluate(`[...document.querySelectorAll('#service option')]
      .find((o) => o.textContent.startsWith(${JSON.stringify(`${service} `)}))?.value ?? null`),
    WAIT_MS);
    assert.ok(option, `no ${service} among ${await page.text('#service')}`);
    await page.setValue('#service', option);
    await page.setValue('#call-fields input[name="robot_motor_ids"]', '0, 1, 2');
    assert.ok(await page.click('#call-send'));
    const outcome = async () =>
      page.evaluate(`document.querySelector('#call-result').dataset.outcome ?? ''`);
    // The bridge gives a call 5 s.
    const done = await poll(async () => !['', 'waiting'].includes(await outcome()), WAIT_MS);
    assert.ok(done, await page.text('#call-result'));
    assert.equal(await outcome(), 'answered', await page.text('#call-result'));
    assert.match(await page.text('#call-result'), /applied: 3 motors/);
  });
});
