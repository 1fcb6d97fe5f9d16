import { describe, expect, test } from 'vitest';
import { mergeClassNames } from './mergeClassNames';

describe('mergeClassNames', () => {
  test.each([
    ['later side spacing wins', ['px-2 py-1', 'px-4'], 'py-1 px-4'],
    ['later display mode wins', ['flex items-center', 'grid'], 'items-center grid'],
    ['later background colour wins', ['bg-primary text-white', 'bg-red-500'], 'text-white bg-red-500'],
    ['later corner radius wins', ['rounded-md', 'rounded-2xl'], 'rounded-2xl'],
    ['a 2rem square replaces the icon size', ['size-9', 'size-8'], 'size-8'],
    ['hover prefix keeps both', ['bg-accent', 'hover:bg-primary'], 'bg-accent hover:bg-primary'],
    ['same state prefix conflicts', ['hover:bg-accent', 'hover:bg-primary'], 'hover:bg-primary'],
    ['breakpoint prefix keeps both', ['text-base', 'md:text-sm'], 'text-base md:text-sm'],
    [
      'text size and text colour do not conflict',
      ['text-sm', 'text-muted-foreground'],
      'text-sm text-muted-foreground',
    ],
    ['non-utility names all stay in order', ['toaster', 'group', 'toaster'], 'toaster group toaster'],
  ])('%s', (_name, inputs, expected) => {
    expect(mergeClassNames(...inputs)).toBe(expected);
  });

  test('flattens texts, numbers, lists and maps; drops empty, false and absent inputs', () => {
    expect(
      mergeClassNames('a', 0, 7, ['b', ['c', null]], { d: true, e: false, f: 1 }, undefined, false, '', null),
    ).toBe('a 7 b c d f');
    expect(mergeClassNames()).toBe('');
  });
});
