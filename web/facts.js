// What the service knows about each node beyond its name (GET /api/nodes):
// when it appeared and which processes hold it open. Pure functions only,
// so they run in node as well as in the page. The endpoint is newer than
// the page's other sources, and refuses pages not served from this machine:
// every reading is checked, and a missing or strange one means "unknown".

/**
 * The reply's data as { byPath: Map(path -> { appeared, holders }), complete },
 * or null when it is not a list of nodes. `appeared` is ms since the epoch or
 * null; `holders` lists { pid, command }.
 */
export function parseFacts(data) {
  if (!data || typeof data !== 'object' || !Array.isArray(data.nodes)) return null;
  const byPath = new Map();
  for (const node of data.nodes) {
    if (!node || typeof node.path !== 'string') continue;
    const appeared = Number.isFinite(node.appeared_ms) && node.appeared_ms > 0 ? node.appeared_ms : null;
    const holders = [];
    for (const h of Array.isArray(node.holders) ? node.holders : []) {
      if (!h || !Number.isInteger(h.pid) || h.pid <= 0) continue;
      holders.push({ pid: h.pid, command: typeof h.command === 'string' && h.command !== '' ? h.command : '?' });
    }
    byPath.set(node.path, { appeared, holders });
  }
  return { byPath, complete: data.holders_complete !== false };
}

/**
 * The facts of a device made of `nodes` (paths): the earliest appearance of
 * any of them, and every process holding any of them, once each by pid, in
 * pid order.
 */
export function deviceFacts(facts, nodes) {
  let appeared = null;
  const holders = new Map();
  if (facts) {
    for (const path of nodes) {
      const f = facts.byPath.get(path);
      if (!f) continue;
      if (f.appeared !== null && (appeared === null || f.appeared < appeared)) appeared = f.appeared;
      for (const h of f.holders) if (!holders.has(h.pid)) holders.set(h.pid, h);
    }
  }
  return { appeared, holders: [...holders.values()].sort((a, b) => a.pid - b.pid) };
}

/** One holder as the page names it: "screen（pid 4312）". */
export function holderName(holder) {
  return `${holder.command}（pid ${holder.pid}）`;
}

/** What a row says about its holders: null for none, one line for one, a warning for several. */
export function holdersText(holders) {
  if (holders.length === 0) return null;
  if (holders.length === 1) return `占用：${holderName(holders[0])}`;
  return '多个程序同时打开，数据会被分走';
}

/** The command that ends a holder, for the user to run (or not). */
export function killCommand(holder) {
  return `kill ${holder.pid}`;
}
