// The bridge's figures: added latency from the DDS sample to the client's frame, the largest
// report to three clients at once, and the bridge's memory with a client that reads nothing.
// Run by ./run bench: node bridge_bench.js CORE_TOPIC OUT.json (the bridge tests' npm packages
// on NODE_PATH). Traffic stays on 127.0.0.1; every phase is bounded in time.
"use strict";

const { spawn } = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { performance } = require("node:perf_hooks");
const { FoxgloveClient } = require("@foxglove/ws-protocol");
const WebSocket = require("ws");

const [coreTopic, out] = process.argv.slice(2);
if (!coreTopic || !out) {
  console.error("usage: bridge_bench.js CORE_TOPIC OUT.json");
  process.exit(2);
}
const domain = String(1 + (process.pid % 200));
const children = new Set();
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function start(args) {
  const child = spawn(coreTopic, args, {
    env: { ...process.env, ROS_DOMAIN_ID: domain },
    stdio: ["ignore", "ignore", "pipe"],
  });
  child.stderrText = "";
  child.stderr.on("data", (d) => (child.stderrText += d));
  child.exited = new Promise((resolve) => child.on("exit", resolve));
  children.add(child);
  return child;
}

async function stop(child) {
  if (child.exitCode === null && child.signalCode === null) {
    process.kill(child.pid, "SIGTERM");
    const timer = setTimeout(() => child.exitCode === null && process.kill(child.pid, "SIGKILL"), 20000);
    await child.exited;
    clearTimeout(timer);
  }
  children.delete(child);
}

async function until(what, check, limit = 30000) {
  const deadline = Date.now() + limit;
  for (;;) {
    const v = check();
    if (v) {
      return v;
    }
    if (Date.now() > deadline) {
      throw new Error(`timed out waiting for ${what}`);
    }
    await sleep(10);
  }
}

async function startBridge() {
  const bridge = start(["bridge", "--port", "0"]);
  const port = await until("the bridge", () => {
    const m = /ws:\/\/127\.0\.0\.1:(\d+)/.exec(bridge.stderrText);
    return m && Number(m[1]);
  });
  bridge.url = `ws://127.0.0.1:${port}`;
  return bridge;
}

// The wall clock in nanoseconds, finer than Date.now(): the frame's receive time is the bridge's
// reading of the same clock when its DDS reader got the sample.
const wallNs = () => BigInt(Math.round((performance.timeOrigin + performance.now()) * 1e6));

// A client subscribed to TOPIC, recording each frame's added latency and the warnings.
async function subscriber(url, topic) {
  const ws = new WebSocket(url, [FoxgloveClient.SUPPORTED_SUBPROTOCOL]);
  const client = new FoxgloveClient({ ws });
  const s = { ws, client, latencies: [], frames: 0, warnings: [], recording: false };
  client.on("message", (m) => {
    const now = wallNs();
    s.frames++;
    if (s.recording) {
      s.latencies.push(Number(now - m.timestamp) / 1000);
    }
  });
  client.on("status", (st) => st.level >= 1 && s.warnings.push(st.message));
  const channel = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${topic} not advertised`)), 30000);
    client.on("advertise", (cs) => {
      const c = cs.find((x) => x.topic === topic);
      if (c) {
        clearTimeout(timer);
        resolve(c);
      }
    });
  });
  client.subscribe(channel.id);
  return s;
}

function percentile(values, p) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted.length ? sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))] : NaN;
}

function rssMiB(pid) {
  const m = /VmRSS:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${pid}/status`, "utf8"));
  return m ? Number(m[1]) / 1024 : NaN;
}

const twelveJoints = () => {
  const joints = [];
  for (const leg of ["FR", "FL", "RR", "RL"]) {
    for (const j of ["_hip", "_thigh", "_calf"]) {
      joints.push(leg + j);
    }
  }
  const twelve = (v) => `[${new Array(12).fill(v).join(", ")}]`;
  return `{robot_state: 3, robot_state_name: walking, active_command_source: 1, active_command_source_name: remote,
values: [0, 0, 0.3, 1, 0, 0, 0, 9.81], motor_pattern: [${joints.join(", ")}], motor_pattern_ok: ${twelve("true")},
battery_voltage: '25.2', battery_soc: '81', battery_current: '-4.7', battery_temperature: '33.0', battery_power: '-118',
dof_pos: ${twelve("0.5")}, dof_vel: ${twelve("0.5")}, dof_tau: ${twelve("0.5")},
ang_vel: [1, 1, 1], proj_grav: [1, 1, 1], lin_vel: [1, 1, 1]}`;
};

async function latency() {
  const topic = `/bench_report_${process.pid}`;
  const rate = 200;
  const seconds = 6;
  const publisher = start(["pub", topic, "RobotReport", twelveJoints(), "--rate", String(rate), "--times", String(rate * 60)]);
  const bridge = await startBridge();
  const s = await subscriber(bridge.url, topic);
  await until("the first frames", () => s.frames > 20);
  s.recording = true;
  await sleep(seconds * 1000);
  s.recording = false;
  s.client.close();
  await stop(publisher);
  await stop(bridge);
  return {
    rate_hz: rate,
    samples: s.latencies.length,
    p50_us: percentile(s.latencies, 50),
    p99_us: percentile(s.latencies, 99),
    max_us: Math.max(...s.latencies),
  };
}

function bigFile() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "core_bridge_bench_"));
  const file = path.join(dir, "big.yaml");
  fs.writeFileSync(file, `height_map: [${Array.from({ length: 1000000 }, (_, i) => i % 1000).join(", ")}]\n`);
  return { dir, file };
}

async function threeClients(file) {
  const topic = `/bench_big_${process.pid}`;
  const seconds = 8;
  const publisher = start(["pub", topic, "RobotReport", "--file", file, "--rate", "10", "--times", "600"]);
  const bridge = await startBridge();
  const clients = [];
  for (let i = 0; i < 3; i++) {
    clients.push(await subscriber(bridge.url, topic));
  }
  await until("frames for all three", () => clients.every((c) => c.frames > 2));
  const before = clients.map((c) => c.frames);
  clients.forEach((c) => (c.recording = true));
  await sleep(seconds * 1000);
  const received = clients.map((c, i) => c.frames - before[i]);
  clients.forEach((c) => (c.recording = false));
  clients.forEach((c) => c.client.close());
  await stop(publisher);
  await stop(bridge);
  const latencies = clients.flatMap((c) => c.latencies);
  return {
    seconds,
    expected_per_client: seconds * 10,
    received_per_client: received,
    warnings: clients.flatMap((c) => c.warnings),
    p50_ms: percentile(latencies, 50) / 1000,
    p99_ms: percentile(latencies, 99) / 1000,
  };
}

async function idleClient(file) {
  const topic = `/bench_idle_${process.pid}`;
  const seconds = 30;
  const publisher = start(["pub", topic, "RobotReport", "--file", file, "--rate", "10", "--times", "600"]);
  const bridge = await startBridge();
  const s = await subscriber(bridge.url, topic);
  await until("the first frame", () => s.frames > 0);
  const baseline = rssMiB(bridge.pid);
  s.ws._socket.pause();
  const rss = [];
  for (let i = 0; i < seconds; i++) {
    await sleep(1000);
    rss.push(rssMiB(bridge.pid));
  }
  s.ws._socket.resume();
  await until("the drop warning", () => s.warnings.length > 0, 20000).catch(() => undefined);
  s.client.close();
  await stop(publisher);
  await stop(bridge);
  return {
    seconds,
    rss_before_mib: baseline,
    rss_max_mib: Math.max(...rss),
    rss_last_10s_mib: rss.slice(-10),
    warning: s.warnings[0] || "",
  };
}

(async () => {
  const results = {};
  const big = bigFile();
  try {
    console.log("bridge: 12-joint report, added latency");
    results.latency = await latency();
    console.log(JSON.stringify(results.latency));
    console.log("bridge: 1,000,000-float report at 10 Hz to three clients");
    results.three_clients = await threeClients(big.file);
    console.log(JSON.stringify(results.three_clients));
    console.log("bridge: one client that reads nothing for 30 s");
    results.idle_client = await idleClient(big.file);
    console.log(JSON.stringify(results.idle_client));
  } finally {
    await Promise.all([...children].map(stop));
    fs.rmSync(big.dir, { recursive: true, force: true });
  }
  fs.writeFileSync(out, JSON.stringify(results, null, 2));
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
