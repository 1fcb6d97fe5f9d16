import { Download, Sparkles } from 'lucide-react';
import { useRef, useState } from 'react';
import { isHostRejection } from '../host/bridge';
import { openUrl } from '../host/opener';
import { Badge } from '../ui/badge';
import { Button } from '../ui/button';
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from '../ui/dialog';
import { toast } from '../ui/toast';
import { defaultDownloadUrl, shownVersion } from './updateCheck';

export interface UpdateDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  latestVersion: string;
  currentVersion: string;
  /** Default: the product site in the platform's form. */
  downloadUrl?: string;
  /** Replaces opening `downloadUrl`. */
  onUpdateClick?: () => Promise<void> | void;
  onIgnoreClick?: () => void;
}

/** The toast text of a failed open: the error's own message; a host refusal has none for the user. */
function openFailureText(error: unknown): string {
  const message = error instanceof Error && !isHostRejection(error) ? error.message : '';
  return message || 'Failed to open download link';
}

/** Offers the product site for a newer version, or skipping that version. */
export function UpdateDialog({
  open,
  onOpenChange,
  latestVersion,
  currentVersion,
  downloadUrl = defaultDownloadUrl(),
  onUpdateClick,
  onIgnoreClick,
}: UpdateDialogProps) {
  const [opening, setOpening] = useState(false);
  // Read synchronously, so a second click before the re-render is still refused.
  const openingNow = useRef(false);

  const requestOpenChange = (next: boolean) => {
    if (!next && openingNow.current) return;
    onOpenChange(next);
  };

  const update = async () => {
    if (openingNow.current) return;
    openingNow.current = true;
    setOpening(true);
    try {
      if (onUpdateClick) await onUpdateClick();
      else await openUrl(downloadUrl);
      openingNow.current = false;
      onOpenChange(false);
    } catch (error) {
      toast.error(openFailureText(error));
    } finally {
      openingNow.current = false;
      setOpening(false);
    }
  };

  // The service's text may be of any length; the dialog shows a sensible part.
  const latest = shownVersion(latestVersion);

  const ignore = () => {
    onIgnoreClick?.();
    onOpenChange(false);
  };

  return (
    <Dialog open={open} onOpenChange={requestOpenChange}>
      <DialogContent>
        <DialogHeader>
          <Badge variant="secondary" className="mx-auto sm:mx-0">
            <Sparkles aria-hidden="true" />
            New Version Available
          </Badge>
          <DialogTitle
            className="[overflow-wrap:anywhere]"
            title={latest === latestVersion ? undefined : latestVersion}
          >
            Update to Moravel {latest}
          </DialogTitle>
          <DialogDescription>
            A newer version is ready. Update now to get the latest fixes and improvements.
          </DialogDescription>
        </DialogHeader>
        <dl className="grid gap-2 rounded-md border bg-muted/40 px-4 py-3 text-sm">
          <div className="flex items-center justify-between gap-4">
            <dt className="text-muted-foreground">Current version</dt>
            <dd className="font-medium">{currentVersion.trim() === '' ? 'Unknown' : currentVersion}</dd>
          </div>
          <div className="flex items-center justify-between gap-4">
            <dt className="shrink-0 text-muted-foreground">Latest version</dt>
            <dd
              className="min-w-0 text-right font-medium [overflow-wrap:anywhere]"
              title={latest === latestVersion ? undefined : latestVersion}
            >
              {latest}
            </dd>
          </div>
        </dl>
        <DialogFooter>
          <Button variant="outline" disabled={opening} onClick={() => requestOpenChange(false)}>
            Cancel
          </Button>
          <Button variant="outline" disabled={opening} onClick={ignore}>
            Ignore This Version
          </Button>
          <Button disabled={opening} onClick={() => void update()}>
            <Download />
            {opening ? 'Opening...' : 'Update'}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
