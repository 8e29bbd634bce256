// "Find my board": the user unplugs the board and plugs it in again, and the
// page names the device that came back. A pure step machine fed with the
// device names of each scan:
//   unplug   waiting for a device to disappear
//   replug   waiting for one to appear
//   found    `found` is its name; `renamedFrom` the name it had, when it
//            came back under another one
//   timeout  nothing happened for FIND_LIMIT_MS in one step
// Several devices vanishing at once (`gone` longer than one) is a hub.

export const FIND_LIMIT_MS = 60000;

/** The search, begun with the devices present now. */
export function startFind(keys, now) {
  return { step: 'unplug', stepAt: now, known: new Set(keys), gone: [], found: null, renamedFrom: null, several: false };
}

/** Is the search still waiting for the user? */
export function findActive(find) {
  return find !== null && (find.step === 'unplug' || find.step === 'replug');
}

/** The search after a scan that found the devices `keys` at time `now`. */
export function advanceFind(find, keys, now) {
  if (!findActive(find)) return find;
  const present = new Set(keys);
  const vanished = [...find.known].filter((k) => !present.has(k));
  const appeared = keys.filter((k) => !find.known.has(k));
  if (find.step === 'unplug') {
    // A device plugged in meanwhile is simply one more that is known.
    if (vanished.length > 0) return { ...find, step: 'replug', stepAt: now, known: present, gone: vanished };
  } else if (appeared.length > 0) {
    // Under its old name if it kept it, else the first that came.
    const found = appeared.find((k) => find.gone.includes(k)) ?? appeared[0];
    return {
      ...find,
      step: 'found',
      stepAt: now,
      known: present,
      found,
      renamedFrom: !find.gone.includes(found) && find.gone.length === 1 ? find.gone[0] : null,
      several: appeared.length > 1,
    };
  } else if (vanished.length > 0) {
    // More went while waiting: a hub's devices one scan after another.
    return { ...find, known: present, gone: [...find.gone, ...vanished] };
  }
  if (now - find.stepAt > FIND_LIMIT_MS) return { ...find, step: 'timeout', stepAt: now };
  return vanished.length || appeared.length ? { ...find, known: present } : find;
}
