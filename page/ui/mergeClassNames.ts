import { type ClassValue, clsx } from 'clsx';
import { twMerge } from 'tailwind-merge';

export type { ClassValue };

/**
 * Joins class names (texts, lists, `{name: condition}` maps) and drops the
 * earlier of two utilities that set the same thing, so a caller's classes,
 * placed after a widget's own, win.
 */
export function mergeClassNames(...inputs: ClassValue[]): string {
  return twMerge(clsx(inputs));
}
