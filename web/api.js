// Talks to the service's JSON endpoints. Every call goes through one queue,
// so the page never has two requests in flight: the service scans /dev on
// each device request, and a slow scan must not pile up behind the poller.

import { ANSWER_MS } from './page_state.js';

let queue = Promise.resolve();

/**
 * Calls one endpoint and resolves (never rejects) to one of
 *   { kind: 'ok', data }               the envelope said "success": true
 *   { kind: 'fail', error }            "success": false, or a reply that is no envelope
 *   { kind: 'down', reason, error }    no reply: reason 'timeout' when the
 *                                      service took the request but did not
 *                                      answer in time, 'refused' otherwise
 */
export function call(path, { method = 'GET' } = {}) {
  const result = queue.then(() => send(path, method));
  queue = result;
  return result;
}

async function send(path, method) {
  const abort = new AbortController();
  // A stopped service's kernel still takes the connection: fetch would wait
  // for ever.
  const timer = setTimeout(() => abort.abort(), ANSWER_MS);
  let response;
  let body;
  try {
    response = await fetch(path, { method, cache: 'no-store', signal: abort.signal });
    body = await response.text();
  } catch (err) {
    return err && err.name === 'AbortError'
      ? { kind: 'down', reason: 'timeout', error: '服务无响应' }
      : { kind: 'down', reason: 'refused', error: '无法连接到服务' };
  } finally {
    clearTimeout(timer);
  }
  let envelope;
  try {
    envelope = JSON.parse(body);
  } catch {
    return { kind: 'fail', error: `服务回复无法解析（HTTP ${response.status}）` };
  }
  if (!envelope || typeof envelope !== 'object' || typeof envelope.success !== 'boolean') {
    return { kind: 'fail', error: `服务回复格式不符（HTTP ${response.status}）` };
  }
  if (!envelope.success) {
    const error = typeof envelope.error === 'string' && envelope.error !== '' ? envelope.error : '服务返回失败，未说明原因';
    return { kind: 'fail', error };
  }
  return { kind: 'ok', data: envelope.data };
}
