// The latest message of a topic as a tree that is built once per shape and then updated in place:
// rebuilding thousands of nodes at every message would cost more than the decoding. Numeric
// leaves carry data-path and toggle their plot when clicked.
import {formatValue, joinPath, parsePath, valueAt} from './values.js';

// Arrays longer than this start folded, and an unfolded one shows at most MAX_SHOWN elements.
const FOLD_ABOVE = 16;
const MAX_SHOWN = 500;
const PREVIEW = 8;

function el(tag, className, text) {
  const e = document.createElement(tag);
  if (className) e.className = className;
  if (text !== undefined) e.textContent = text;
  return e;
}

function typeLabel(field) {
  let t = field.type.replace('/msg/', '/');
  if (field.upperBound !== undefined) t += `<=${field.upperBound}`;
  if (field.isArray) {
    if (field.arrayLength !== undefined) t += `[${field.arrayLength}]`;
    else if (field.arrayUpperBound !== undefined) t += `[<=${field.arrayUpperBound}]`;
    else t += '[]';
  }
  return t;
}

function preview(values, type) {
  const shown = Array.from(values.slice(0, PREVIEW), (v) => formatValue(v, type));
  return `[${shown.join(', ')}${values.length > PREVIEW ? ', …' : ''}]`;
}

export class TreeView {
  // onLeafClick(path) for a numeric leaf; onArrayImage(path) for the image button of a numeric
  // array; isPlotted(path) gives a leaf's plot colour or null.
  constructor(container, {onLeafClick, onArrayImage, isPlotted} = {}) {
    this.container = container;
    this.onLeafClick = onLeafClick;
    this.onArrayImage = onArrayImage;
    this.isPlotted = isPlotted ?? (() => null);
    // Paths whose fold the user changed from the default.
    this.toggled = new Set();
    this.signature = null;
    this.updaters = [];
  }

  clear() {
    this.container.replaceChildren();
    this.signature = null;
    this.updaters = [];
  }

  // Shows a message of a schema's type; rebuilds only when the shape (the type, the unfolded
  // arrays' lengths) changed since the last call.
  show(schema, typeName, message) {
    const signature = `${typeName}|${this.shape(schema, typeName, message, '')}`;
    if (signature !== this.signature) {
      this.signature = signature;
      this.updaters = [];
      const root = el('div', 'tree');
      this.messageChildren(root, schema, typeName, message, '');
      this.container.replaceChildren(root);
    }
    for (const update of this.updaters) update(message);
  }

  // A forced rebuild, after a fold or a plot changed.
  refresh() {
    this.signature = null;
  }

  unfolded(path, length) {
    return (length <= FOLD_ABOVE) !== this.toggled.has(path);
  }

  shape(schema, typeName, message, path) {
    let s = '';
    for (const field of schema.definitions.get(typeName).fields) {
      const p = joinPath(path, field.name);
      const v = message[field.name];
      if (field.isArray) {
        s += `${p}:${v.length}${this.unfolded(p, v.length) ? '+' : '-'};`;
        if (field.isComplex && this.unfolded(p, v.length)) {
          for (let i = 0; i < Math.min(v.length, MAX_SHOWN); ++i) {
            s += this.shape(schema, field.type, v[i], joinPath(p, i));
          }
        }
      } else if (field.isComplex) {
        s += this.shape(schema, field.type, v, p);
      }
    }
    return s;
  }

  messageChildren(parent, schema, typeName, message, path) {
    for (const field of schema.definitions.get(typeName).fields) {
      const p = joinPath(path, field.name);
      const v = message[field.name];
      if (field.isArray) parent.append(this.arrayNode(schema, field, v, p));
      else if (field.isComplex) parent.append(this.messageNode(schema, field, v, p));
      else parent.append(this.leaf(field.name, field, p, (m) => pathValue(m, p)));
    }
  }

  messageNode(schema, field, value, path, label = field.name) {
    const node = el('div', 'node');
    const head = el('div', 'head');
    const type = typeLabel({...field, isArray: false});
    head.append(el('span', 'key', label), el('span', 'type', type));
    const children = el('div', 'children');
    this.messageChildren(children, schema, field.type, value, path);
    node.append(head, children);
    return node;
  }

  arrayNode(schema, field, value, path) {
    const node = el('div', 'node array');
    const head = el('div', 'head');
    const open = this.unfolded(path, value.length);
    const toggle = el('span', `key toggle ${open ? 'open' : 'closed'}`, field.name);
    toggle.dataset.fold = path;
    toggle.addEventListener('click', () => {
      if (!this.toggled.delete(path)) this.toggled.add(path);
      this.refresh();
    });
    const count = el('span', 'count', `(${value.length})`);
    head.append(toggle, el('span', 'type', typeLabel(field)), count);
    const numeric = !field.isComplex && field.type !== 'string' && field.type !== 'wstring';
    if (numeric && this.onArrayImage) {
      const image = el('button', 'image', 'image');
      image.title = 'draw as a grayscale image';
      image.dataset.image = path;
      image.addEventListener('click', () => this.onArrayImage(path));
      head.append(image);
    }
    node.append(head);
    if (!open) {
      if (!field.isComplex) {
        const text = el('span', 'preview');
        head.append(text);
        this.updaters.push((m) => {
          const values = pathValue(m, path);
          text.textContent = preview(values, field.type);
        });
      }
      return node;
    }
    const children = el('div', 'children');
    const shown = Math.min(value.length, MAX_SHOWN);
    const element = {...field, isArray: false, arrayLength: undefined};
    for (let i = 0; i < shown; ++i) {
      const p = joinPath(path, i);
      if (field.isComplex) {
        children.append(this.messageNode(schema, element, value[i], p, `[${i}]`));
      } else {
        children.append(this.leaf(`[${i}]`, element, p, (m) => pathValue(m, path)?.[i]));
      }
    }
    if (value.length > shown) {
      children.append(el('div', 'more', `… ${value.length - shown} more`));
    }
    node.append(children);
    return node;
  }

  leaf(label, field, path, get) {
    const row = el('div', 'leaf');
    const value = el('span', 'value');
    value.dataset.path = path;
    row.append(el('span', 'key', label), value, el('span', 'type', typeLabel(field)));
    const update = (m) => {
      value.textContent = formatValue(get(m), field.type);
    };
    this.updaters.push(update);
    const numeric = field.type !== 'string' && field.type !== 'wstring';
    if (numeric && this.onLeafClick) {
      value.classList.add('numeric');
      value.title = 'click to plot';
      const colour = this.isPlotted(path);
      if (colour) {
        value.classList.add('plotted');
        value.style.borderColor = colour;
      }
      value.addEventListener('click', () => this.onLeafClick(path));
    }
    return row;
  }
}

// Parsed once per path: updaters run at every shown message.
const pathCache = new Map();
function pathValue(message, path) {
  let parts = pathCache.get(path);
  if (!parts) {
    parts = parsePath(path);
    pathCache.set(path, parts);
  }
  return valueAt(message, parts);
}
