// Decoded values as the page shows them: field paths ("odometry.pose.pose.position.x",
// "dof_pos[3]"), numbers printed as their type holds them, the plotted series of the last 30 s
// and float arrays as grayscale images.

export const PLOT_WINDOW_S = 30;

// "a.b[3].c" as ["a", "b", 3, "c"]; null for a path that is not one.
export function parsePath(path) {
  const parts = [];
  const re = /([A-Za-z][A-Za-z0-9_]*)|\[(\d+)\]|(\.)/g;
  let expectName = true;
  let last = 0;
  for (let m = re.exec(path); m; m = re.exec(path)) {
    if (m.index !== last) return null;
    last = re.lastIndex;
    if (m[1] !== undefined) {
      if (!expectName) return null;
      parts.push(m[1]);
      expectName = false;
    } else if (m[2] !== undefined) {
      if (expectName) return null;
      parts.push(Number(m[2]));
    } else {
      if (expectName) return null;
      expectName = true;
    }
  }
  return last === path.length && !expectName ? parts : null;
}

export function joinPath(parent, key) {
  if (typeof key === 'number') return `${parent}[${key}]`;
  return parent ? `${parent}.${key}` : key;
}

// The value at a path of a decoded message, undefined when the message has none there (a
// sequence shorter than the index).
export function valueAt(message, parts) {
  let v = message;
  for (const part of parts) {
    if (v === null || v === undefined || typeof v !== 'object') return undefined;
    v = v[part];
  }
  return v;
}

// A plottable number of a leaf, or null: booleans plot as 0 and 1, 64-bit integers as the
// nearest double.
export function plottable(v) {
  if (typeof v === 'number') return v;
  if (typeof v === 'bigint') return Number(v);
  if (typeof v === 'boolean') return v ? 1 : 0;
  return null;
}

// The shortest decimal that reads back to the same float32.
export function formatFloat32(v) {
  if (!Number.isFinite(v)) return String(v);
  if (Object.is(v, -0)) return '-0';
  for (let digits = 1; digits <= 9; ++digits) {
    const text = v.toPrecision(digits);
    if (Math.fround(Number(text)) === v) return String(Number(text));
  }
  return String(v);
}

export function formatValue(v, type) {
  if (type === 'float32' && typeof v === 'number') return formatFloat32(v);
  if (typeof v === 'number') return Object.is(v, -0) ? '-0' : String(v);
  if (typeof v === 'string') return JSON.stringify(v);
  return String(v);
}

// The points of each plotted field over the last PLOT_WINDOW_S seconds, keyed by
// "<topic> <path>".
export class SeriesStore {
  constructor(windowSeconds = PLOT_WINDOW_S) {
    this.window = windowSeconds;
    this.series = new Map();
  }

  static key(topic, path) {
    return `${topic} ${path}`;
  }

  // Adds a series; false when the path names no field or it is already plotted.
  add(topic, path) {
    const parts = parsePath(path);
    const key = SeriesStore.key(topic, path);
    if (!parts || this.series.has(key)) return false;
    this.series.set(key, {topic, path, parts, times: [], values: []});
    return true;
  }

  remove(topic, path) {
    return this.series.delete(SeriesStore.key(topic, path));
  }

  has(topic, path) {
    return this.series.has(SeriesStore.key(topic, path));
  }

  topics() {
    return new Set([...this.series.values()].map((s) => s.topic));
  }

  // Takes each plotted field of the topic from a message that arrived at `seconds`.
  push(topic, seconds, message) {
    for (const s of this.series.values()) {
      if (s.topic !== topic) continue;
      const v = plottable(valueAt(message, s.parts));
      if (v === null) continue;
      s.times.push(seconds);
      s.values.push(v);
    }
  }

  // Drops the points older than the window before `now`.
  prune(now) {
    for (const s of this.series.values()) {
      let drop = 0;
      while (drop < s.times.length && s.times[drop] < now - this.window) ++drop;
      if (drop > 0) {
        s.times.splice(0, drop);
        s.values.splice(0, drop);
      }
    }
  }

  // The smallest and largest value of every series, {min, max}; a flat range is widened so that
  // it can be drawn.
  range() {
    let min = Infinity;
    let max = -Infinity;
    for (const s of this.series.values()) {
      for (const v of s.values) {
        if (!Number.isFinite(v)) continue;
        if (v < min) min = v;
        if (v > max) max = v;
      }
    }
    if (min === Infinity) return {min: -1, max: 1};
    if (min === max) {
      const pad = Math.abs(min) > 0 ? Math.abs(min) * 0.1 : 1;
      return {min: min - pad, max: max + pad};
    }
    return {min, max};
  }
}

// RGBA pixels of numbers laid out in rows of `width`: the smallest finite value black, the
// largest white, values that are not finite red; cells after the last value transparent.
export function grayscale(values, width) {
  const w = Math.max(1, Math.floor(width));
  const height = Math.max(1, Math.ceil(values.length / w));
  const rgba = new Uint8ClampedArray(w * height * 4);
  let min = Infinity;
  let max = -Infinity;
  for (const v of values) {
    if (!Number.isFinite(v)) continue;
    if (v < min) min = v;
    if (v > max) max = v;
  }
  const span = max > min ? max - min : 1;
  for (let i = 0; i < values.length; ++i) {
    const v = Number(values[i]);
    const p = i * 4;
    if (!Number.isFinite(v)) {
      rgba[p] = 255;
      rgba[p + 3] = 255;
      continue;
    }
    const g = max > min ? Math.round(((v - min) / span) * 255) : 128;
    rgba[p] = g;
    rgba[p + 1] = g;
    rgba[p + 2] = g;
    rgba[p + 3] = 255;
  }
  const finite = min !== Infinity;
  return {width: w, height, rgba, min: finite ? min : NaN, max: finite ? max : NaN};
}

// The width a field of n values most likely has: its square root when n is a square, else n.
export function likelyWidth(n) {
  const root = Math.round(Math.sqrt(n));
  return root * root === n && n > 0 ? root : Math.max(1, n);
}
