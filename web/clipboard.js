// Copying to the clipboard and saying so: a short message at the bottom of
// the page, and a mark on the button that did it.

import { el } from './dom.js';

async function writeClipboard(text) {
  try {
    if (navigator.clipboard && window.isSecureContext) {
      await navigator.clipboard.writeText(text);
      return true;
    }
  } catch {
    // Denied (no user gesture, no focus): try the older way below.
  }
  const active = document.activeElement;
  const buffer = el('textarea', { className: 'copy-buffer', value: text, readOnly: true });
  document.body.append(buffer);
  buffer.select();
  let done = false;
  try {
    done = document.execCommand('copy');
  } catch {
    done = false;
  }
  buffer.remove();
  if (active instanceof HTMLElement) active.focus();
  return done;
}

let toastTimer = null;

/** Shows `text` for a moment in the page's message box; `kind` 'fail' marks a failure. */
export function toast(text, kind = 'ok') {
  const box = document.getElementById('toast');
  box.dataset.kind = kind;
  box.textContent = text;
  box.classList.add('is-shown');
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => box.classList.remove('is-shown'), 2500);
}

/** Copies `text`, marks `button` and confirms; resolves to whether it was copied. */
export async function copy(text, button) {
  const done = await writeClipboard(text);
  if (done) {
    toast(`已复制：${text}`);
    button.classList.add('is-copied');
    setTimeout(() => button.classList.remove('is-copied'), 1500);
  } else {
    toast(`浏览器不允许写入剪贴板，请手动选中复制：${text}`, 'fail');
  }
  return done;
}
