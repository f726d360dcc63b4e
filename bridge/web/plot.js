// The plotted fields over the last 30 s on a canvas: one line per series, the time axis ending
// now, the value axis fitted to what is shown.
import {PLOT_WINDOW_S} from './values.js';

export const COLOURS = ['#1f77b4', '#d62728', '#2ca02c', '#ff7f0e', '#9467bd', '#8c564b',
  '#e377c2', '#17becf'];

// Ticks at 1, 2 or 5 times a power of ten, about `count` of them across [min, max].
export function ticks(min, max, count = 4) {
  const rough = (max - min) / count;
  const power = 10 ** Math.floor(Math.log10(rough));
  const step = [1, 2, 5, 10].map((m) => m * power).find((s) => s >= rough) ?? 10 * power;
  const out = [];
  for (let v = Math.ceil(min / step) * step; v <= max + step * 1e-9; v += step) {
    out.push(Math.abs(v) < step * 1e-9 ? 0 : Number(v.toPrecision(12)));
  }
  return out;
}

function label(v) {
  const a = Math.abs(v);
  if (a !== 0 && (a >= 1e5 || a < 1e-3)) return v.toExponential(1);
  return String(v);
}

export function drawPlot(canvas, store, now, colourOf) {
  const ratio = window.devicePixelRatio || 1;
  const cssWidth = canvas.clientWidth || 600;
  const cssHeight = canvas.clientHeight || 240;
  const pixelWidth = Math.round(cssWidth * ratio);
  const pixelHeight = Math.round(cssHeight * ratio);
  if (canvas.width !== pixelWidth || canvas.height !== pixelHeight) {
    canvas.width = pixelWidth;
    canvas.height = pixelHeight;
  }
  const g = canvas.getContext('2d');
  g.setTransform(ratio, 0, 0, ratio, 0, 0);
  g.clearRect(0, 0, cssWidth, cssHeight);
  const left = 64;
  const right = 10;
  const top = 10;
  const bottom = 24;
  const w = cssWidth - left - right;
  const h = cssHeight - top - bottom;
  const {min, max} = store.range();
  const x = (t) => left + ((t - (now - PLOT_WINDOW_S)) / PLOT_WINDOW_S) * w;
  const y = (v) => top + (1 - (v - min) / (max - min)) * h;

  g.font = '11px sans-serif';
  g.fillStyle = '#666';
  g.strokeStyle = '#e4e4e4';
  g.lineWidth = 1;
  g.textAlign = 'right';
  g.textBaseline = 'middle';
  for (const v of ticks(min, max)) {
    const py = Math.round(y(v)) + 0.5;
    g.beginPath();
    g.moveTo(left, py);
    g.lineTo(left + w, py);
    g.stroke();
    g.fillText(label(v), left - 6, py);
  }
  g.textAlign = 'center';
  g.textBaseline = 'top';
  for (let s = 0; s <= PLOT_WINDOW_S; s += 5) {
    const px = Math.round(left + (s / PLOT_WINDOW_S) * w) + 0.5;
    g.beginPath();
    g.moveTo(px, top);
    g.lineTo(px, top + h);
    g.stroke();
    g.fillText(s === PLOT_WINDOW_S ? 'now' : `-${PLOT_WINDOW_S - s} s`, px, top + h + 6);
  }

  g.save();
  g.beginPath();
  g.rect(left, top, w, h);
  g.clip();
  g.lineWidth = 1.5;
  for (const [key, s] of store.series) {
    g.strokeStyle = colourOf(key);
    g.beginPath();
    let started = false;
    for (let i = 0; i < s.times.length; ++i) {
      if (!Number.isFinite(s.values[i])) {
        started = false;
        continue;
      }
      const px = x(s.times[i]);
      const py = y(s.values[i]);
      if (started) g.lineTo(px, py);
      else g.moveTo(px, py);
      started = true;
    }
    g.stroke();
  }
  g.restore();
}
