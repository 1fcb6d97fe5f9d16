// @vitest-environment jsdom
import { cleanup, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, test } from 'vitest';
import { Button, buttonVariants } from './button';
import { Separator } from './separator';

afterEach(cleanup);

describe('Button', () => {
  test('with asChild renders its single child with the button classes merged in', () => {
    render(
      <Button asChild variant="link" className="px-0">
        <a href="#/add">Add</a>
      </Button>,
    );
    const link = screen.getByRole('link', { name: 'Add' });
    expect(link.tagName).toBe('A');
    expect(link.dataset.slot).toBe('button');
    expect(link.classList).toContain('px-0');
    expect(link.classList).not.toContain('px-4');
    expect(screen.queryByRole('button')).toBeNull();
  });

  test('an icon button given a 2rem square keeps only that size', () => {
    render(<Button size="icon" className="size-8" aria-label="Settings" />);
    const classes = screen.getByRole('button', { name: 'Settings' }).classList;
    expect(classes).toContain('size-8');
    expect(classes).not.toContain('size-9');
  });

  test('a variant given as null adds nothing for that option', () => {
    const withDefault = buttonVariants({}).split(' ');
    const withoutSize = buttonVariants({ size: null }).split(' ');
    expect(withDefault).toContain('h-9');
    expect(withoutSize).not.toContain('h-9');
    expect(withoutSize).toContain('bg-primary');
  });
});

describe('Separator', () => {
  test('is hidden from screen readers unless not decorative', () => {
    const { rerender } = render(<Separator />);
    expect(screen.queryByRole('separator')).toBeNull();
    rerender(<Separator decorative={false} orientation="vertical" />);
    expect(screen.getByRole('separator').getAttribute('aria-orientation')).toBe('vertical');
  });
});
