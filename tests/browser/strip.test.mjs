// What the strip offers to carry over from a board's old name (web/strip.js).

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { carryText } from '../../web/strip.js';

test('the offer names what it carries', () => {
  const cases = [
    [{ nickname: '温湿度节点', baud: 9600 }, '沿用名称“温湿度节点”和波特率 9600'],
    [{ nickname: '温湿度节点', baud: null }, '沿用名称“温湿度节点”'],
    [{ nickname: '', baud: 74880 }, '沿用波特率 74880'],
  ];
  for (const [offer, want] of cases) assert.equal(carryText(offer), want);
});
