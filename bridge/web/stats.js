// Rate and bandwidth of a topic over the last few seconds of arrivals, as the topic list shows
// them: like `ros2 topic hz` and `ros2 topic bw`, but over a sliding time window so that a topic
// that stops falls to nothing a window later instead of keeping its last figure.

export const STATS_WINDOW_S = 5;

export class TopicStats {
  constructor(windowSeconds = STATS_WINDOW_S) {
    this.window = windowSeconds;
    this.times = [];
    this.sizes = [];
    this.bytesInWindow = 0;
    this.total = 0;
  }

  add(seconds, bytes) {
    this.times.push(seconds);
    this.sizes.push(bytes);
    this.bytesInWindow += bytes;
    ++this.total;
  }

  prune(now) {
    let drop = 0;
    while (drop < this.times.length && this.times[drop] < now - this.window) {
      this.bytesInWindow -= this.sizes[drop];
      ++drop;
    }
    if (drop > 0) {
      this.times.splice(0, drop);
      this.sizes.splice(0, drop);
    }
  }

  // Messages a second between the first and the last arrival of the window; 0 with fewer than
  // two in it.
  rate(now) {
    this.prune(now);
    const n = this.times.length;
    if (n < 2) return 0;
    const span = this.times[n - 1] - this.times[0];
    return span > 0 ? (n - 1) / span : 0;
  }

  // Bytes a second over the same span as the rate: what came after the window's first arrival
  // over the time since it, so that a young topic is not overcounted by its first sample.
  bandwidth(now) {
    this.prune(now);
    const n = this.times.length;
    if (n < 2) return 0;
    const span = this.times[n - 1] - this.times[0];
    return span > 0 ? (this.bytesInWindow - this.sizes[0]) / span : 0;
  }
}

export function formatRate(hz) {
  return hz === 0 ? '–' : `${hz.toFixed(2)} Hz`;
}

// As `core_topic bw` prints it: B/s, KB/s or MB/s, decimal units, two decimals.
export function formatBandwidth(bytesPerSecond) {
  if (bytesPerSecond === 0) return '–';
  if (bytesPerSecond < 1000) return `${bytesPerSecond.toFixed(2)} B/s`;
  if (bytesPerSecond < 1e6) return `${(bytesPerSecond / 1e3).toFixed(2)} KB/s`;
  return `${(bytesPerSecond / 1e6).toFixed(2)} MB/s`;
}
