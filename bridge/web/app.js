// The page: a client of the bridge's foxglove.websocket.v1 server on the page's own host and
// port. Samples arrive as CDR and are decoded here from the ros2msg schema of each channel's
// advertisement: the server sends them as the robot wrote them and needs no form of its own for
// the page.
import {parseRos2msg} from './ros2msg.js';
import {decode, encode, defaultOf} from './cdr.js';
import * as protocol from './protocol.js';
import {TopicStats, formatRate, formatBandwidth} from './stats.js';
import {
  SeriesStore, grayscale, likelyWidth, parsePath, valueAt, formatValue, formatFloat32,
} from './values.js';
import {TreeView} from './tree.js';
import {drawPlot, COLOURS} from './plot.js';

const RECONNECT_MS = 2000;
const CALL_TIMEOUT_MS = 20000;
const RENDER_MS = 100;

const $ = (id) => document.getElementById(id);

const state = {
  socket: null,
  capabilities: [],
  supportedEncodings: [],
  channels: new Map(),  // channel id -> the entry that advertise() makes
  bySubscription: new Map(),
  nextSubscription: 1,
  chosen: null,  // channel id
  services: new Map(),
  nextCall: 1,
  calls: new Map(),  // call id -> {service, timer}
  // Server time (s) minus page time (s), the largest seen, that of the sample that came
  // quickest: maps "now" onto the samples' clock.
  clockOffset: null,
  series: new SeriesStore(),
  colours: new Map(),
  image: {topic: null, path: null, width: null},
};

function pageSeconds() {
  return performance.now() / 1000;
}

function now() {
  return state.clockOffset === null ? pageSeconds() : pageSeconds() + state.clockOffset;
}

function setStatus(text, level = 'info') {
  const s = $('status');
  s.textContent = text;
  s.dataset.level = level;
}

function connect() {
  const socket = new WebSocket(`ws://${location.host}/`, protocol.SUBPROTOCOL);
  socket.binaryType = 'arraybuffer';
  state.socket = socket;
  setStatus(`connecting to ${location.host}`);
  socket.addEventListener('open', () => setStatus(`connected to ${location.host}`));
  socket.addEventListener('message', (event) => {
    try {
      if (typeof event.data === 'string') onText(JSON.parse(event.data));
      else onBinary(event.data);
    } catch (e) {
      setStatus(`bad frame from the bridge: ${e.message}`, 'error');
    }
  });
  socket.addEventListener('close', () => {
    if (state.socket !== socket) return;
    setStatus(`disconnected from ${location.host}, retrying`, 'warning');
    forgetServer();
    setTimeout(connect, RECONNECT_MS);
  });
}

function forgetServer() {
  state.channels.clear();
  state.bySubscription.clear();
  state.services.clear();
  for (const call of state.calls.values()) clearTimeout(call.timer);
  state.calls.clear();
  state.chosen = null;
  tree.clear();
  renderTopics();
  renderServices();
}

function send(data) {
  if (state.socket && state.socket.readyState === WebSocket.OPEN) state.socket.send(data);
}

function onText(message) {
  switch (message.op) {
    case 'serverInfo':
      state.capabilities = message.capabilities ?? [];
      state.supportedEncodings = message.supportedEncodings ?? [];
      // The header names the bridge already; another server's name is shown beside it.
      $('server').textContent = message.name && message.name !== document.title ? message.name : '';
      renderServices();
      break;
    case 'status':
      setStatus(message.message, ['info', 'warning', 'error'][message.level] ?? 'info');
      break;
    case 'advertise':
      advertise(message.channels ?? []);
      break;
    case 'unadvertise':
      unadvertise(message.channelIds ?? []);
      break;
    case 'advertiseServices':
      for (const service of message.services ?? []) state.services.set(service.id, service);
      renderServices();
      break;
    case 'unadvertiseServices':
      for (const id of message.serviceIds ?? []) state.services.delete(id);
      renderServices();
      break;
    case 'serviceCallFailure':
      finishCall(message.callId, {error: message.message});
      break;
    default:
      break;  // parameters, graph updates: not shown here
  }
}

function advertise(channels) {
  const subscriptions = [];
  for (const channel of channels) {
    if (state.channels.has(channel.id)) unadvertise([channel.id]);
    const entry = {
      channel, schema: null, error: null, decodeError: null, stats: new TopicStats(),
      subscriptionId: null, latest: null,
    };
    if (channel.encoding !== 'cdr') {
      entry.error = `encoding ${channel.encoding} is not decoded here`;
    } else if (channel.schemaEncoding && channel.schemaEncoding !== 'ros2msg') {
      entry.error = `schema encoding ${channel.schemaEncoding} is not read here`;
    } else if (!channel.schema) {
      // The bridge advertises types it does not serve with their bytes but no definition.
      entry.error = `no definition of ${channel.schemaName}: its samples are not decoded`;
    } else {
      try {
        entry.schema = parseRos2msg(channel.schemaName, channel.schema);
      } catch (e) {
        entry.error = `schema: ${e.message}`;
      }
    }
    // Every topic is subscribed, for its rate and bandwidth; only those shown are decoded.
    entry.subscriptionId = state.nextSubscription++;
    state.bySubscription.set(entry.subscriptionId, channel.id);
    subscriptions.push({id: entry.subscriptionId, channelId: channel.id});
    state.channels.set(channel.id, entry);
  }
  if (subscriptions.length > 0) send(protocol.subscribe(subscriptions));
  renderTopics();
}

function unadvertise(ids) {
  for (const id of ids) {
    const entry = state.channels.get(id);
    if (!entry) continue;
    state.bySubscription.delete(entry.subscriptionId);
    state.channels.delete(id);
    if (state.chosen === id) {
      state.chosen = null;
      tree.clear();
    }
  }
  renderTopics();
}

function onBinary(data) {
  const frame = protocol.parseBinary(data);
  if (frame.op === 'serviceCallResponse') {
    finishCall(frame.callId, {frame});
    return;
  }
  if (frame.op !== 'message') return;
  const id = state.bySubscription.get(frame.subscriptionId);
  const entry = state.channels.get(id);
  if (!entry) return;
  // Microseconds are enough for a 30 s plot and keep the conversion exact.
  const serverSeconds =
    frame.timestamp > 0n ? Number(frame.timestamp / 1000n) / 1e6 : pageSeconds();
  const offset = serverSeconds - pageSeconds();
  if (state.clockOffset === null || offset > state.clockOffset) state.clockOffset = offset;
  entry.stats.add(serverSeconds, frame.data.byteLength);
  const topic = entry.channel.topic;
  const wanted =
    id === state.chosen || state.series.topics().has(topic) || state.image.topic === topic;
  if (!wanted || !entry.schema) return;
  try {
    entry.latest = decode(entry.schema, frame.data);
    entry.decodeError = null;
  } catch (e) {
    entry.decodeError = e.message;
    return;
  }
  state.series.push(topic, serverSeconds, entry.latest);
}

// The topic list.
function renderTopics() {
  const body = $('topics').tBodies[0];
  const rows = new Map([...body.rows].map((r) => [Number(r.dataset.channel), r]));
  const entries = [...state.channels.values()]
    .sort((a, b) => a.channel.topic.localeCompare(b.channel.topic));
  entries.forEach((entry, index) => {
    let row = rows.get(entry.channel.id);
    if (!row) {
      row = body.insertRow();
      row.dataset.channel = entry.channel.id;
      row.dataset.topic = entry.channel.topic;
      for (const cls of ['topic', 'type', 'rate', 'bandwidth']) row.insertCell().className = cls;
      row.cells[0].textContent = entry.channel.topic;
      row.cells[1].textContent = entry.channel.schemaName;
      if (entry.error) row.cells[1].title = entry.error;
      row.addEventListener('click', () => choose(entry.channel.id));
    }
    rows.delete(entry.channel.id);
    if (body.rows[index] !== row) body.insertBefore(row, body.rows[index] ?? null);
    row.classList.toggle('chosen', entry.channel.id === state.chosen);
    row.classList.toggle('undecodable', entry.error !== null);
  });
  for (const row of rows.values()) row.remove();
  $('no-topics').hidden = state.channels.size > 0;
}

function renderStats() {
  const t = now();
  for (const row of $('topics').tBodies[0].rows) {
    const entry = state.channels.get(Number(row.dataset.channel));
    if (!entry) continue;
    row.cells[2].textContent = formatRate(entry.stats.rate(t));
    row.cells[3].textContent = formatBandwidth(entry.stats.bandwidth(t));
  }
}

function choose(id) {
  state.chosen = id;
  const entry = state.channels.get(id);
  tree.clear();
  $('message-title').textContent = entry ? `${entry.channel.topic}` : 'Latest message';
  $('message-type').textContent = entry ? entry.channel.schemaName : '';
  if (entry && !state.image.topic && entry.schema) {
    // A topic with a height map shows it at once.
    const fields = entry.schema.definitions.get(entry.schema.root).fields;
    if (fields.some((f) => f.name === 'height_map')) setImage(entry.channel.topic, 'height_map');
  }
  renderTopics();
}

// The tree of the chosen topic.
const tree = new TreeView($('tree'), {
  onLeafClick: (path) => togglePlot(path),
  onArrayImage: (path) => {
    const entry = state.channels.get(state.chosen);
    if (entry) setImage(entry.channel.topic, path);
  },
  isPlotted: (path) => {
    const entry = state.channels.get(state.chosen);
    if (!entry || !state.series.has(entry.channel.topic, path)) return null;
    return colourOf(`${entry.channel.topic} ${path}`);
  },
});

function renderTree() {
  const entry = state.channels.get(state.chosen);
  const note = $('message-note');
  if (!entry) {
    note.textContent = state.channels.size > 0 ? 'Choose a topic in the list.' : '';
    return;
  }
  if (entry.error) {
    note.textContent = entry.error;
    return;
  }
  if (entry.decodeError) {
    note.textContent = `the last sample could not be decoded: ${entry.decodeError}`;
  } else if (!entry.latest) {
    note.textContent = 'waiting for a message';
    return;
  } else {
    note.textContent = `${entry.stats.total} received`;
  }
  if (entry.latest) tree.show(entry.schema, entry.schema.root, entry.latest);
}

// The plot.
function colourOf(key) {
  if (!state.colours.has(key)) {
    const used = new Set(state.colours.values());
    const free = COLOURS.find((c) => !used.has(c));
    state.colours.set(key, free ?? COLOURS[state.colours.size % COLOURS.length]);
  }
  return state.colours.get(key);
}

function togglePlot(path) {
  const entry = state.channels.get(state.chosen);
  if (!entry) return;
  const topic = entry.channel.topic;
  if (state.series.has(topic, path)) {
    state.series.remove(topic, path);
    state.colours.delete(`${topic} ${path}`);
  } else {
    state.series.add(topic, path);
    colourOf(`${topic} ${path}`);
  }
  tree.refresh();
  renderLegend();
}

function renderLegend() {
  const legend = $('legend');
  const items = new Map([...legend.children].map((li) => [li.dataset.series, li]));
  for (const [key, s] of state.series.series) {
    let li = items.get(key);
    if (!li) {
      li = document.createElement('li');
      li.dataset.series = key;
      const swatch = document.createElement('span');
      swatch.className = 'swatch';
      swatch.style.background = colourOf(key);
      const name = document.createElement('span');
      name.className = 'name';
      name.textContent = `${s.topic} ${s.path}`;
      const latest = document.createElement('span');
      latest.className = 'latest';
      const remove = document.createElement('button');
      remove.textContent = '×';
      remove.title = 'stop plotting';
      remove.addEventListener('click', () => {
        state.series.remove(s.topic, s.path);
        state.colours.delete(key);
        tree.refresh();
        renderLegend();
      });
      li.append(swatch, name, latest, remove);
      legend.append(li);
    }
    items.delete(key);
    const last = s.values.length > 0 ? s.values[s.values.length - 1] : undefined;
    // Float32 fields are printed as float32s, not as the doubles they were widened to.
    let text = '–';
    if (last !== undefined) text = Math.fround(last) === last ? formatFloat32(last) : String(last);
    li.querySelector('.latest').textContent = text;
    li.dataset.points = s.values.length;
  }
  for (const li of items.values()) li.remove();
  $('no-plot').hidden = state.series.series.size > 0;
}

// The image of a numeric array.
function setImage(topic, path) {
  state.image = {topic, path, width: null};
  $('image-field').textContent = `${topic} ${path}`;
  $('image-width').value = '';
}

function renderImage() {
  const {topic, path} = state.image;
  if (!topic) return;
  const entry = [...state.channels.values()].find((e) => e.channel.topic === topic);
  const values = entry?.latest ? valueAt(entry.latest, parsePath(path)) : undefined;
  const info = $('image-info');
  if (!values || typeof values.length !== 'number') {
    info.textContent = 'waiting for a message';
    return;
  }
  const input = $('image-width');
  if (state.image.width === null) {
    state.image.width = likelyWidth(values.length);
    input.value = state.image.width;
  }
  const picked = Number(input.value);
  if (Number.isInteger(picked) && picked > 0) state.image.width = picked;
  const image = grayscale(values, state.image.width);
  const canvas = $('image');
  if (canvas.width !== image.width || canvas.height !== image.height) {
    canvas.width = image.width;
    canvas.height = image.height;
  }
  canvas.getContext('2d').putImageData(new ImageData(image.rgba, image.width, image.height), 0, 0);
  info.textContent = `${values.length} values, ${image.width} × ${image.height}, ` +
    `black ${formatValue(image.min, 'float32')}, white ${formatValue(image.max, 'float32')}`;
}

// The service call form.
function renderServices() {
  const panel = $('call');
  const allowed = state.capabilities.includes('services');
  $('call-off').hidden = allowed;
  $('call-form').hidden = !allowed || state.services.size === 0;
  $('no-services').hidden = !allowed || state.services.size > 0;
  if (!allowed) return;
  const select = $('service');
  const current = select.value;
  select.replaceChildren();
  const services = [...state.services.values()].sort((a, b) => a.name.localeCompare(b.name));
  for (const service of services) {
    const option = document.createElement('option');
    option.value = service.id;
    option.textContent = `${service.name} (${service.type})`;
    select.append(option);
  }
  const preferred = services.find((s) => String(s.id) === current) ??
    services.find((s) => s.type.endsWith('/DynamicParam')) ?? services[0];
  if (preferred) select.value = preferred.id;
  if (String(preferred?.id) !== panel.dataset.service) buildForm();
}

function serviceSchemas(service) {
  const halves = protocol.serviceMessages(service, state.supportedEncodings);
  const parse = (half) => (half ? parseRos2msg(half.schemaName, half.schema) : null);
  return {
    request: parse(halves.request),
    response: parse(halves.response),
    encoding: halves.request?.encoding ?? 'cdr',
  };
}

function fieldInput(schema, field) {
  const initial = defaultOf(schema, field);
  if (field.type === 'bool' && !field.isArray) {
    const box = document.createElement('input');
    box.type = 'checkbox';
    box.checked = initial;
    return {input: box, read: () => box.checked};
  }
  if (field.isComplex) {
    const area = document.createElement('textarea');
    area.rows = 3;
    area.value = JSON.stringify(initial);
    return {input: area, read: () => JSON.parse(area.value)};
  }
  const text = document.createElement('input');
  text.type = 'text';
  const scalar = (s) => {
    const t = s.trim();
    if (field.type === 'string' || field.type === 'wstring') return s;
    if (field.type === 'bool') return t === 'true';
    if (field.type === 'int64' || field.type === 'uint64') return BigInt(t);
    if (t === '') throw new Error('no value');
    return Number(t);
  };
  if (field.isArray) {
    text.value = Array.from(initial, String).join(', ');
    text.placeholder = 'values separated by commas';
    const read = () => (text.value.trim() === '' ? [] : text.value.split(',').map(scalar));
    return {input: text, read};
  }
  text.value = String(initial);
  return {input: text, read: () => scalar(text.value)};
}

function buildForm() {
  const panel = $('call');
  const service = state.services.get(Number($('service').value));
  const fields = $('call-fields');
  fields.replaceChildren();
  $('call-result').replaceChildren();
  panel.dataset.service = service ? String(service.id) : '';
  panel.readers = null;
  if (!service) return;
  let schemas;
  try {
    schemas = serviceSchemas(service);
  } catch (e) {
    fields.textContent = `cannot read the service's schema: ${e.message}`;
    return;
  }
  if (!schemas.request) {
    fields.textContent = 'the bridge gave no request schema for this service';
    return;
  }
  const readers = [];
  for (const field of schemas.request.definitions.get(schemas.request.root).fields) {
    const row = document.createElement('label');
    row.className = 'field';
    const name = document.createElement('span');
    name.className = 'name';
    name.textContent = field.name;
    const {input, read} = fieldInput(schemas.request, field);
    input.name = field.name;
    const type = document.createElement('span');
    type.className = 'type';
    const brackets = field.isArray ? `[${field.arrayLength ?? ''}]` : '';
    type.textContent = field.type.replace('/msg/', '/') + brackets;
    row.append(name, input, type);
    fields.append(row);
    readers.push([field.name, read]);
  }
  panel.readers = readers;
  panel.schemas = schemas;
}

function callService(event) {
  event.preventDefault();
  const panel = $('call');
  const service = state.services.get(Number($('service').value));
  const result = $('call-result');
  if (!service || !panel.readers) return;
  const value = {};
  try {
    for (const [name, read] of panel.readers) {
      try {
        value[name] = read();
      } catch (e) {
        throw new Error(`${name}: ${e.message}`);
      }
    }
    const payload = encode(panel.schemas.request, value);
    const callId = state.nextCall++;
    const timeout = {error: `no answer in ${CALL_TIMEOUT_MS / 1000} s`};
    const timer = setTimeout(() => finishCall(callId, timeout), CALL_TIMEOUT_MS);
    state.calls.set(callId, {service, schemas: panel.schemas, timer});
    send(protocol.serviceCallRequest(service.id, callId, panel.schemas.encoding, payload));
    result.textContent = `calling ${service.name} (call ${callId})`;
    result.dataset.outcome = 'waiting';
  } catch (e) {
    result.textContent = `not sent: ${e.message}`;
    result.dataset.outcome = 'refused';
  }
}

function finishCall(callId, {frame, error}) {
  const call = state.calls.get(callId);
  if (!call) return;
  clearTimeout(call.timer);
  state.calls.delete(callId);
  const result = $('call-result');
  result.replaceChildren();
  if (error) {
    result.textContent = `${call.service.name} failed: ${error}`;
    result.dataset.outcome = 'failed';
    return;
  }
  try {
    const response = decode(call.schemas.response, frame.data);
    const head = document.createElement('div');
    head.textContent = `${call.service.name} answered (call ${callId}):`;
    const body = document.createElement('div');
    result.append(head, body);
    new TreeView(body).show(call.schemas.response, call.schemas.response.root, response);
    result.dataset.outcome = 'answered';
  } catch (e) {
    result.textContent =
      `${call.service.name} answered, but the answer could not be decoded: ${e.message}`;
    result.dataset.outcome = 'failed';
  }
}

function render() {
  renderStats();
  renderTree();
  state.series.prune(now());
  renderLegend();
  drawPlot($('plot'), state.series, now(), colourOf);
  renderImage();
}

$('service').addEventListener('change', buildForm);
$('call-form').addEventListener('submit', callService);
$('image-width').addEventListener('change', () => {
  const w = Number($('image-width').value);
  if (Number.isInteger(w) && w > 0) state.image.width = w;
});
setInterval(render, RENDER_MS);
connect();
