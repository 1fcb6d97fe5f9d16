import { describe, expect, it } from 'vitest';
import { errorText } from './errorText';

describe('errorText', () => {
  it.each<[unknown, string, string]>([
    [new Error('boom'), 'boom', 'boom'],
    ['text', 'text', 'text'],
    [{ message: 'shaped like an error' }, 'shaped like an error', 'shaped like an error'],
    [new Error(''), '', 'fallback'],
    ['', '', 'fallback'],
    [{ message: 5 }, '[object Object]', 'fallback'],
    [42, '42', 'fallback'],
    [null, 'null', 'fallback'],
    [undefined, 'undefined', 'fallback'],
  ])('%j reads %j, and %j with a fallback', (error, text, withFallback) => {
    expect(errorText(error)).toBe(text);
    expect(errorText(error, 'fallback')).toBe(withFallback);
  });
});
