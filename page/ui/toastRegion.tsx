import { CircleCheckIcon, InfoIcon, Loader2Icon, OctagonXIcon, TriangleAlertIcon } from 'lucide-react';
import { useEffect, type CSSProperties } from 'react';
import { Toaster } from 'sonner';

// The toast library itself, loaded with this module after the first screen;
// pages go through ./toast.
export { toast } from 'sonner';

const toastColours = {
  '--normal-bg': 'var(--popover)',
  '--normal-text': 'var(--popover-foreground)',
  '--normal-border': 'var(--border)',
  '--border-radius': 'var(--radius)',
} as CSSProperties;

/**
 * The one toast region of the page. Position, count, duration and size are
 * the library's defaults on purpose. The "system" theme is the only place
 * where the page follows the light/dark preference.
 */
export function ToastRegion({ richColors, onShown }: { richColors?: boolean; onShown: () => void }) {
  // Runs after the Toaster's own effects: from here on it takes toasts.
  useEffect(onShown, [onShown]);
  return (
    <Toaster
      theme="system"
      richColors={richColors}
      className="toaster group"
      icons={{
        success: <CircleCheckIcon className="size-4" />,
        info: <InfoIcon className="size-4" />,
        warning: <TriangleAlertIcon className="size-4" />,
        error: <OctagonXIcon className="size-4" />,
        loading: <Loader2Icon className="size-4 animate-spin" />,
      }}
      style={toastColours}
    />
  );
}
