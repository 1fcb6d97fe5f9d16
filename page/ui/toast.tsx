// Pages raise their toasts through this one import. The toast library is not
// needed to draw the first screen, so it loads apart from the page's entry
// script: the region once the root view shows it, a toast raised before the
// region is up once it is.
import { lazy, Suspense } from 'react';

const loadRegion = () => import('./toastRegion');
let region: ReturnType<typeof loadRegion> | undefined;
const regionModule = () => (region ??= loadRegion());

let regionShown: () => void = () => {};
const shown = new Promise<void>((resolve) => (regionShown = resolve));

const LazyRegion = lazy(() => regionModule().then((m) => ({ default: m.ToastRegion })));

function raise(show: (toasts: Awaited<ReturnType<typeof loadRegion>>['toast']) => unknown): void {
  Promise.all([regionModule(), shown])
    .then(([m]) => show(m.toast))
    .catch((error: unknown) => console.error('moravel: a toast could not be shown', error));
}

export const toast = {
  success: (message: string) => raise((toasts) => toasts.success(message)),
  error: (message: string) => raise((toasts) => toasts.error(message)),
  /** Closes every toast shown. */
  dismiss: () => raise((toasts) => toasts.dismiss()),
};

/**
 * The one toast region of the page. Position, count, duration and size are
 * the library's defaults on purpose.
 */
export function ToastHost({ richColors }: { richColors?: boolean }) {
  return (
    <Suspense fallback={null}>
      <LazyRegion richColors={richColors} onShown={regionShown} />
    </Suspense>
  );
}
