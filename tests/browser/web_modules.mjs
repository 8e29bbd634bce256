// The page loads web/*.js as ES modules, and so do the tests that import them.
// Nothing tells Node so (web/ has no package.json, being served as it is):
// Node 22, and 20 from 20.19, detect the module syntax; Debian 12's Node 18
// reads them as CommonJS. Run with `node --import ./web_modules.mjs`.
import { register } from 'node:module';
import { isMainThread } from 'node:worker_threads';

const WEB_URL = new URL('../../web/', import.meta.url).href;

// Registers this file's load hook; the hook itself runs on a thread of its own.
if (isMainThread) register(import.meta.url);

export async function load(url, context, nextLoad) {
  if (url.startsWith(WEB_URL) && url.endsWith('.js')) {
    return nextLoad(url, { ...context, format: 'module' });
  }
  return nextLoad(url, context);
}
