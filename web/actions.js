// The service's other actions (probe, probe history, clear cache): each
// button asks its endpoint and the page shows the service's answer as it is.

import { call } from './api.js';
import { el, fill } from './dom.js';

// The service answers a feature it does not have yet with an error such as
// "探测功能开发中"; that is a plain fact about the service, not a fault.
const NOT_YET = /开发中|尚未|未实现|暂不支持|coming soon|not (yet )?implemented/i;

const ACTIONS = {
  detect: { title: '开始探测', path: '/api/detect', method: 'POST', show: () => '探测已开始。' },
  history: {
    title: '探测历史',
    path: '/api/history',
    method: 'GET',
    show: (data) => {
      const items = data && Array.isArray(data.history) ? data.history : [];
      if (items.length === 0) return '服务没有探测历史记录。';
      return el('ol', { className: 'history' },
        items.map((item) => el('li', null, typeof item === 'string' ? item : JSON.stringify(item))));
    },
  },
  'clear-cache': {
    title: '清除缓存',
    path: '/api/cache/clear',
    method: 'POST',
    show: (data) => (data && typeof data.message === 'string' ? data.message : '已完成。'),
  },
};

/**
 * Wires every [data-action] button to its endpoint; answers go to `box`.
 * `onDown(reason)` hears of a service that did not answer.
 */
export function wireActions(box, onDown) {
  // A busy button is marked, not disabled: disabling it would throw the
  // keyboard focus back to the start of the page.
  async function run(button) {
    if (button.getAttribute('aria-busy') === 'true') return;
    const action = ACTIONS[button.dataset.action];
    button.setAttribute('aria-busy', 'true');
    try {
      const reply = await call(action.path, { method: action.method });
      if (reply.kind === 'down') onDown(reply.reason);
      const notYet = reply.kind === 'fail' && NOT_YET.test(reply.error);
      box.hidden = false;
      box.dataset.kind = notYet ? 'not-yet' : reply.kind;
      let body;
      if (reply.kind === 'ok') body = action.show(reply.data);
      else if (notYet) body = `服务表示此功能尚未提供（服务原话：“${reply.error}”）。`;
      else body = reply.error;
      fill(box, el('strong', { className: 'action-title' }, `${action.title}：`), body);
    } finally {
      button.removeAttribute('aria-busy');
    }
  }
  for (const button of document.querySelectorAll('[data-action]')) {
    button.addEventListener('click', () => run(button));
  }
}

/** An action's failure for want of the service says nothing true once it is back. */
export function clearDownResult(box) {
  if (box.dataset.kind === 'down') box.hidden = true;
}
