// jsdom has no layout. Lists that draw only the rows in view need a size:
// every element reports the one given, and size observers never report.
import { vi } from 'vitest';

export function stubLayout({ height, width }: { height: number; width: number }): void {
  globalThis.ResizeObserver ??= class {
    observe() {}
    unobserve() {}
    disconnect() {}
  } as unknown as typeof ResizeObserver;
  vi.spyOn(Element.prototype, 'clientHeight', 'get').mockReturnValue(height);
  vi.spyOn(Element.prototype, 'clientWidth', 'get').mockReturnValue(width);
}
