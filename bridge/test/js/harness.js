// What the bridge's tests share: the bridge and the publishers as child processes on this test
// run's own domain (loopback only), a protocol client, and bounded waits. Every child is ended by
// its PID when the test ends.
"use strict";

const { spawn } = require("node:child_process");
const fs = require("node:fs");
const path = require("node:path");

if (!fs.existsSync(path.join(__dirname, "node_modules", "@foxglove", "ws-protocol"))) {
  throw new Error(`${__dirname}/node_modules is missing: ./run setup installs it with npm ci`);
}
const { FoxgloveClient } = require("@foxglove/ws-protocol");
const WebSocket = require("ws");
const { parse } = require("@foxglove/rosmsg");
const { MessageReader, MessageWriter } = require("@foxglove/rosmsg2-serialization");

// CORE_TOPIC, or the first of CORE_TOPIC_CANDIDATES (':'-separated) that is there.
const coreTopic =
  process.env.CORE_TOPIC ||
  (process.env.CORE_TOPIC_CANDIDATES || "").split(":").find((p) => p && fs.existsSync(p));
if (!coreTopic) {
  throw new Error(
    `core_topic not found (CORE_TOPIC, or one of CORE_TOPIC_CANDIDATES=${process.env.CORE_TOPIC_CANDIDATES})`,
  );
}
// The .msg and .srv files of the `core` package, as installed.
const coreShare = process.env.CORE_SHARE;
const domain = String(1 + (process.pid % 200));
// Discovery and arrival waits; a run that needs longer has failed.
const waitLimit = 20000;

let nextName = 0;
function uniqueName(base) {
  return `/${base}_${process.pid}_${nextName++}`;
}

const children = new Set();

// Runs core_topic with ARGS (or options.program); its standard error is kept for the test to
// read.
function start(args, options = {}) {
  const child = spawn(options.program || coreTopic, args, {
    env: { ...process.env, ROS_DOMAIN_ID: domain, ...(options.env || {}) },
    stdio: ["ignore", "pipe", "pipe"],
  });
  child.stdoutText = "";
  child.stderrText = "";
  child.stdout.on("data", (d) => (child.stdoutText += d));
  child.stderr.on("data", (d) => (child.stderrText += d));
  child.exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal })));
  children.add(child);
  child.exited.then(() => children.delete(child));
  return child;
}

// Ends a child by its PID and waits for it, with SIGKILL once the limit has passed.
async function stop(child, signal = "SIGTERM") {
  if (child.exitCode !== null || child.signalCode !== null) {
    return child.exited;
  }
  process.kill(child.pid, signal);
  const timer = setTimeout(() => {
    if (child.exitCode === null && child.signalCode === null) {
      process.kill(child.pid, "SIGKILL");
    }
  }, waitLimit);
  const result = await child.exited;
  clearTimeout(timer);
  return result;
}

async function stopAll() {
  await Promise.all([...children].map((c) => stop(c)));
}

// Resolves with the first value that check returns other than undefined, polled every 20 ms.
async function until(what, check, limit = waitLimit) {
  const deadline = Date.now() + limit;
  for (;;) {
    const value = check();
    if (value !== undefined && value !== false) {
      return value;
    }
    if (Date.now() > deadline) {
      throw new Error(`timed out waiting for ${what}`);
    }
    await new Promise((r) => setTimeout(r, 20));
  }
}

// A bridge on a free port of 127.0.0.1; resolves once it listens.
async function startBridge(args = []) {
  const child = start(["bridge", "--port", "0", ...args]);
  const port = await until("the bridge to listen", () => {
    if (child.exitCode !== null) {
      throw new Error(`the bridge ended: ${child.stderrText}`);
    }
    const m = /serving on ws:\/\/127\.0\.0\.1:(\d+)/.exec(child.stderrText);
    return m ? Number(m[1]) : undefined;
  });
  child.port = port;
  child.url = `ws://127.0.0.1:${port}`;
  return child;
}

// A protocol client that records what the bridge sends.
function connect(url, wsOptions = {}) {
  const ws = new WebSocket(url, [FoxgloveClient.SUPPORTED_SUBPROTOCOL], wsOptions);
  const client = new FoxgloveClient({ ws });
  const seen = {
    ws,
    client,
    serverInfo: undefined,
    statuses: [],
    channels: new Map(),
    unadvertised: [],
    services: new Map(),
    messages: [],
    responses: [],
    failures: [],
    graphs: [],
    closed: undefined,
    errors: [],
  };
  client.on("serverInfo", (i) => (seen.serverInfo = i));
  client.on("status", (s) => seen.statuses.push(s));
  client.on("advertise", (cs) => cs.forEach((c) => seen.channels.set(c.id, c)));
  client.on("unadvertise", (ids) => {
    ids.forEach((id) => seen.channels.delete(id));
    seen.unadvertised.push(...ids);
  });
  client.on("advertiseServices", (ss) => ss.forEach((s) => seen.services.set(s.id, s)));
  client.on("unadvertiseServices", (ids) => ids.forEach((id) => seen.services.delete(id)));
  client.on("message", (m) => seen.messages.push(m));
  client.on("serviceCallResponse", (r) => seen.responses.push(r));
  client.on("serviceCallFailure", (f) => seen.failures.push(f));
  client.on("connectionGraphUpdate", (g) => seen.graphs.push(g));
  client.on("close", (e) => (seen.closed = e));
  client.on("error", (e) => seen.errors.push(e));
  return seen;
}

function channelOf(seen, topic) {
  return [...seen.channels.values()].find((c) => c.topic === topic);
}

function bytesOf(data) {
  return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
}

function readerFor(schema) {
  return new MessageReader(parse(schema, { ros2: true }));
}

function writerFor(schema) {
  return new MessageWriter(parse(schema, { ros2: true }));
}

// The installed definition of a type of `core` ("msg/RobotReport", "srv/DynamicParam").
function definition(relative) {
  return fs.readFileSync(path.join(coreShare, `${relative}.${relative.startsWith("srv") ? "srv" : "msg"}`), "utf8");
}

// Compares a decoded message with the YAML values published, field by field: numbers as the
// float32 they travelled as when they are not exact, typed arrays element by element.
function compareFields(actual, expected, where = "") {
  const problems = [];
  const walk = (a, e, at) => {
    if (e !== null && typeof e === "object" && !Array.isArray(e)) {
      if (a === null || typeof a !== "object") {
        problems.push(`${at}: expected a message, got ${a}`);
        return;
      }
      for (const key of Object.keys(e)) {
        walk(a[key], e[key], at ? `${at}.${key}` : key);
      }
      return;
    }
    if (Array.isArray(e)) {
      const list = a && typeof a.length === "number" ? Array.from(a) : undefined;
      if (!list || list.length !== e.length) {
        problems.push(`${at}: expected ${e.length} values, got ${list ? list.length : a}`);
        return;
      }
      e.forEach((v, i) => walk(list[i], v, `${at}[${i}]`));
      return;
    }
    if (typeof e === "number" && typeof a === "number") {
      if (!(a === e || a === Math.fround(e) || Object.is(a, e))) {
        problems.push(`${at}: expected ${e}, got ${a}`);
      }
      return;
    }
    if (typeof e === "number" && typeof a === "bigint") {
      if (a !== BigInt(e)) {
        problems.push(`${at}: expected ${e}, got ${a}`);
      }
      return;
    }
    if (a !== e) {
      problems.push(`${at}: expected ${JSON.stringify(e)}, got ${JSON.stringify(a)}`);
    }
  };
  walk(actual, expected, where);
  return problems;
}

module.exports = {
  WebSocket,
  bytesOf,
  channelOf,
  compareFields,
  connect,
  coreTopic,
  definition,
  domain,
  readerFor,
  start,
  startBridge,
  stop,
  stopAll,
  uniqueName,
  until,
  waitLimit,
  writerFor,
};
