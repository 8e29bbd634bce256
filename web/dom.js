// The page's generic DOM helpers: building elements from data, and changing
// only what differs. Strings always become text nodes, never markup: port
// names come straight from /dev and may hold any characters.

/**
 * el('li', { className: 'x', dataset: { key } }, 'text', child, null)
 * Props are assigned as element properties (dataset merged); children that
 * are strings or numbers become text nodes, null/undefined/false are skipped.
 */
export function el(tag, props, ...children) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(props || {})) {
    if (name === 'dataset') Object.assign(node.dataset, value);
    else if (name.startsWith('aria-') || name === 'role') node.setAttribute(name, value);
    else node[name] = value;
  }
  append(node, children);
  return node;
}

function append(node, children) {
  for (const child of children) {
    if (child === null || child === undefined || child === false) continue;
    if (Array.isArray(child)) append(node, child);
    else if (child instanceof Node) node.append(child);
    else node.append(document.createTextNode(String(child)));
  }
}

/** Replaces all children of `node`. */
export function fill(node, ...children) {
  node.replaceChildren();
  append(node, children);
}

/** Sets a node's text only when it differs (a rewrite ends a selection in it). */
export function setText(node, value) {
  if (node.textContent !== value) node.textContent = value;
}

export function show(node, visible) {
  if (node.hidden === visible) node.hidden = !visible;
}

/**
 * Keeps `list`'s children in the order of `items`, one per key: existing
 * rows are updated, missing ones created, and only rows out of place are
 * moved. Rows whose item is gone are removed unless `keep(row)` says the
 * user is busy in them; those stay at the end.
 */
export function syncRows(list, rows, items, { keyOf, create, update, keep = () => false, retire = () => {} }) {
  // A list filled for the first time is built aside and put in at once.
  const fresh = list.firstChild === null ? document.createDocumentFragment() : null;
  const target = fresh ?? list;
  let cursor = target.firstChild;
  const seen = new Set();
  for (const item of items) {
    const key = keyOf(item);
    seen.add(key);
    let row = rows.get(key);
    if (!row) {
      row = create(item);
      rows.set(key, row);
    }
    update(row, item);
    if (row.li === cursor) cursor = cursor.nextSibling;
    else target.insertBefore(row.li, cursor);
  }
  if (fresh) list.append(fresh);
  for (const [key, row] of rows) {
    if (seen.has(key)) continue;
    if (keep(row)) {
      retire(row);
      continue;
    }
    row.li.remove();
    rows.delete(key);
  }
}
