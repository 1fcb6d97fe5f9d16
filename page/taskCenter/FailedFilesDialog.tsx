import { useVirtualizer } from '@tanstack/react-virtual';
import { FileWarningIcon } from 'lucide-react';
import { useCallback, useRef, useState } from 'react';
import { Button } from '../ui/button';
import { Dialog, DialogContent, DialogDescription, DialogHeader, DialogTitle, DialogTrigger } from '../ui/dialog';
import { ScrollArea } from '../ui/scroll-area';

const listHeight = 256;

/**
 * The button that lists a task's failed entries. It is drawn in the
 * destructive style: a run with failures must not pass for a clean one.
 */
export function FailedFilesDialog({ failedFiles }: { failedFiles: readonly string[] }) {
  const [open, setOpen] = useState(false);
  if (failedFiles.length === 0) return null;
  return (
    <Dialog open={open} onOpenChange={setOpen}>
      <DialogTrigger asChild>
        <Button variant="destructive" size="sm">
          <FileWarningIcon />
          View failed files ({failedFiles.length})
        </Button>
      </DialogTrigger>
      <DialogContent>
        <DialogHeader>
          <DialogTitle>Failed Files</DialogTitle>
          <DialogDescription>The following files failed to transfer in this task.</DialogDescription>
        </DialogHeader>
        <FailedFileList entries={failedFiles} />
      </DialogContent>
    </Dialog>
  );
}

// A run against a broken server can fail on tens of thousands of files:
// only the entries in view are drawn.
function FailedFileList({ entries }: { entries: readonly string[] }) {
  const viewport = useRef<HTMLDivElement | null>(null);
  const rootRef = useCallback((element: HTMLDivElement | null) => {
    viewport.current = element?.querySelector<HTMLDivElement>('[data-slot="scroll-area-viewport"]') ?? null;
  }, []);
  const virtualizer = useVirtualizer({
    count: entries.length,
    getScrollElement: () => viewport.current,
    estimateSize: () => 40,
    overscan: 8,
    paddingEnd: 8,
    initialRect: { width: 0, height: listHeight },
  });
  return (
    <ScrollArea ref={rootRef} className="rounded-md border" style={{ height: listHeight }}>
      <ul data-failed-files="" className="relative w-full" style={{ height: virtualizer.getTotalSize() }}>
        {virtualizer.getVirtualItems().map((item) => (
          <li
            key={item.key}
            data-index={item.index}
            ref={virtualizer.measureElement}
            className="absolute inset-x-0 top-0 px-2 pt-2"
            style={{ transform: `translateY(${item.start}px)` }}
          >
            <div className="rounded-md bg-muted px-3 py-2 text-sm break-all whitespace-pre-wrap">
              {entries[item.index]}
            </div>
          </li>
        ))}
      </ul>
    </ScrollArea>
  );
}
