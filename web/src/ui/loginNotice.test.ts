import { expect, it } from 'vitest';
import { useLanguage } from '../core/texts';
import { heldBackNotice } from './loginNotice';

it.each([
  [undefined, '尝试次数过多，请稍后再试'],
  [1, '尝试次数过多，请在1分钟后再试'],
  [60, '尝试次数过多，请在1分钟后再试'],
  [61, '尝试次数过多，请在2分钟后再试'],
  [3599, '尝试次数过多，请在60分钟后再试'],
])('a held-back login after %s s says %s', (seconds, text) => {
  useLanguage('zh-CN');
  expect(heldBackNotice(seconds)).toBe(text);
});

it('says the minutes in English too', () => {
  useLanguage('en-US');
  try {
    expect(heldBackNotice(150)).toBe('Too many attempts. Try again in 3 min.');
  } finally {
    useLanguage('zh-CN');
  }
});
