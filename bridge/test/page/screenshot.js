// node screenshot.js CORE_TOPIC PAGE_PUBLISHER OUT.png: the bridge's page in headless Chromium
// with a 12-joint report and its 100 x 100 height map, three joint fields plotted and a
// DynamicParam call answered, captured into OUT.png.
import {Browser, Child, chromiumPath, poll, sleep} from './harness.js';

const [coreTopic, publisherProgram, out] = process.argv.slice(2);
if (!coreTopic || !publisherProgram || !out) {
  console.error('usage: node screenshot.js CORE_TOPIC PAGE_PUBLISHER OUT.png');
  process.exit(2);
}
const chromium = chromiumPath();
if (!chromium) {
  console.error('screenshot: no chromium (Debian package chromium; ./run setup installs it)');
  process.exit(1);
}

const WAIT_MS = 20000;
const env = {...process.env, ROS_DOMAIN_ID: String(201 + (process.pid % 30))};
const publisher = new Child('page_publisher', publisherProgram,
  ['/robot_report', '--joints', '12', '--map-side', '100', '--rate', '20', '--seconds', '120',
    '--service', '/dynamic_param'], {env});
const bridge = new Child('core_topic bridge', coreTopic,
  ['bridge', '--address', '127.0.0.1', '--port', '0', '--allow-publish'], {env});
let browser;
let status = 0;

async function must(what, probe) {
  const v = await poll(probe, WAIT_MS);
  if (!v) throw new Error(`${what}\n${bridge.describe()}\n${publisher.describe()}`);
  return v;
}

try {
  const serving = await must('the bridge does not serve',
    () => /serving on ws:\/\/127\.0\.0\.1:(\d+)/.exec(bridge.output));
  const port = serving[1];
  browser = await Browser.start(chromium, {width: 1600, height: 1000});
  const page = await browser.open(`http://127.0.0.1:${port}/`, {width: 1600, height: 1000});
  const row = '#topics tr[data-topic="/robot_report"]';
  await must('/robot_report is not listed', () => page.exists(row));
  await page.click(row);
  await must('no dof_pos in the tree', () => page.exists('[data-path="dof_pos[0]"]'));
  for (const path of ['dof_pos[0]', 'dof_pos[3]', 'dof_tau[0]']) {
    await page.click(`[data-path="${path}"]`);
  }
  await must('no height map', async () => /100 × 100/.test(await page.text('#image-info')));
  await must('no service', async () => /^\/dynamic_param /.test(await page.text('#service')));
  const joints = Array.from({length: 12}, (_, i) => i);
  await page.setValue('#call-fields input[name="robot_motor_ids"]', joints.join(', '));
  await page.setValue('#call-fields input[name="robot_motor_kp"]', joints.map(() => 20).join(', '));
  await page.click('#call-send');
  await must('no answer to the call', () => page.exists('#call-result[data-outcome="answered"]'));
  // Ten seconds of the plot, then the tree back at the joints.
  await sleep(10000);
  await page.evaluate(`(() => {
    const tree = document.querySelector('#tree');
    tree.scrollTop += document.querySelector('[data-fold="dof_pos"]').getBoundingClientRect().top -
      tree.getBoundingClientRect().top - 14;
  })()`);
  await page.screenshot(out);
  console.log(`screenshot: ${out}`);
} catch (e) {
  console.error(`screenshot: ${e.message}`);
  status = 1;
} finally {
  if (browser) await browser.close();
  await bridge.stop();
  await publisher.stop();
}
process.exit(status);
