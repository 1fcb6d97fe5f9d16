// Creates a remote whose provider authorises in the user's browser: rclone
// runs until the user has finished there, or until this dialog closes.
import { Loader2Icon } from 'lucide-react';
import { useRef, useState } from 'react';
import { errorText } from '../host/errorText';
import { cancelCreateRemote } from '../tools/rclone';
import { Button } from '../ui/button';
import { Dialog, DialogContent, DialogFooter } from '../ui/dialog';
import { Input } from '../ui/input';
import { toast } from '../ui/toast';
import { CreateDialogHeader, FormRow, type CreateRemoteDialogProps } from './createDialogParts';
import { reloadRemotes, startRemoteCreation } from './remoteForm';

export function OAuthRemoteDialog({ open, onOpenChange, item, onFinished = reloadRemotes }: CreateRemoteDialogProps) {
  const [name, setName] = useState('');
  const [busy, setBusy] = useState(false);
  // Closing starts a new run, so the end of an abandoned one changes nothing.
  const run = useRef(0);
  const [wasOpen, setWasOpen] = useState(open);
  if (wasOpen !== open) {
    setWasOpen(open);
    run.current += 1;
    setName('');
    setBusy(false);
  }

  // Every close, also while busy: that is how the user abandons an authorisation.
  const close = () => {
    cancelCreateRemote().catch((error: unknown) => console.error('cancelCreateRemote failed:', error));
    onOpenChange(false);
  };

  const authorize = async () => {
    const trimmed = name.trim();
    if (trimmed === '') {
      toast.error('Please enter a configuration name.');
      return;
    }
    if (!item) return;
    const mine = ++run.current;
    const current = () => run.current === mine;
    setBusy(true);
    try {
      await startRemoteCreation(
        trimmed,
        item.id,
        {
          interactiveOAuth: true,
          finish: (ok, message, notSaved) => {
            if (!current()) return;
            close();
            if (ok) {
              void onFinished();
              return;
            }
            // A refused or abandoned authorisation says nothing; a remote
            // authorised but not written into rclone's file must not pass
            // for added.
            if (notSaved) toast.error(message ?? 'Failed to add remote');
            void reloadRemotes();
          },
        },
        current,
      );
    } catch (error) {
      // Nothing runs: say why, and let the user try another name.
      if (!current()) return;
      setBusy(false);
      toast.error(errorText(error, 'Failed to add remote'));
    }
  };

  return (
    <Dialog open={open} onOpenChange={(next) => (next ? onOpenChange(true) : close())}>
      <DialogContent aria-describedby={undefined}>
        <CreateDialogHeader item={item} />
        <form
          className="grid gap-4"
          onSubmit={(event) => {
            event.preventDefault();
            if (!busy) void authorize();
          }}
        >
          <FormRow htmlFor="provider" label="Enter provider name">
            <Input
              id="provider"
              autoComplete="off"
              placeholder={`e.g. my-${item?.name ?? ''}`}
              value={name}
              onChange={(event) => setName(event.target.value)}
            />
          </FormRow>
          <DialogFooter>
            <Button type="button" variant="outline" onClick={close}>
              Cancel
            </Button>
            <Button type="submit" disabled={busy}>
              {busy ? (
                <>
                  <Loader2Icon className="animate-spin" />
                  Authorizing…
                </>
              ) : (
                'Ok'
              )}
            </Button>
          </DialogFooter>
        </form>
      </DialogContent>
    </Dialog>
  );
}
