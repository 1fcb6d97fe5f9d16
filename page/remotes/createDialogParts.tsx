// What the credential and fields dialogs share: their state from opening to
// closing, the start of a creation, and the rows and buttons they draw.
import { EyeIcon, EyeOffIcon, Loader2Icon } from 'lucide-react';
import { useRef, useState, type ReactNode } from 'react';
import { errorText } from '../host/errorText';
import type { RemoteOptions } from '../tools/rclone';
import { Button } from '../ui/button';
import { DialogFooter, DialogHeader, DialogTitle } from '../ui/dialog';
import { Input } from '../ui/input';
import { Label } from '../ui/label';
import type { ProviderItem } from '../shared/providerCatalogue';
import { reloadRemotes, startRemoteCreation } from './remoteForm';

export interface CreateRemoteDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  item: ProviderItem | undefined;
  /** Runs after a remote was created. */
  onFinished?: () => void | Promise<void>;
}

export const dialogTitle = (item: ProviderItem | undefined) =>
  item ? `Authorize Access to your ${item.name}` : 'Authorize Access';

interface FormState {
  name: string;
  values: Record<string, string>;
  reveal: Record<string, boolean>;
  error: string;
  busy: boolean;
}

const blankForm: FormState = { name: '', values: {}, reveal: {}, error: '', busy: false };

/**
 * The state of a credential or fields dialog: filled by `start` whenever it
 * opens with an entry, cleared whenever it closes.
 */
export function useCreateForm(
  { open, onOpenChange, item, onFinished = reloadRemotes }: CreateRemoteDialogProps,
  start: (item: ProviderItem) => Pick<FormState, 'name' | 'values'>,
) {
  const [form, setForm] = useState<FormState>(blankForm);
  const [shown, setShown] = useState<{ open: boolean; item: ProviderItem | undefined }>({
    open: false,
    item: undefined,
  });
  // Each creation is one run; an answer for a run that is not the latest is stale.
  const run = useRef(0);
  if (shown.open !== open || shown.item !== item) {
    setShown({ open, item });
    if (open !== shown.open || open) {
      run.current += 1;
      setForm(open && item ? { ...blankForm, ...start(item) } : blankForm);
    }
  }

  const patch = (change: Partial<FormState>) => setForm((state) => ({ ...state, ...change }));

  return {
    form,
    setName: (name: string) => patch({ name }),
    setValue: (key: string, value: string) =>
      setForm((state) => ({ ...state, values: { ...state.values, [key]: value } })),
    toggleReveal: (key: string) =>
      setForm((state) => ({ ...state, reveal: { ...state.reveal, [key]: !state.reveal[key] } })),
    /** Shows why nothing was started. */
    showError: (error: string) => patch({ error }),
    /** The dialog's change handler: no close while a creation runs. */
    changeOpen: (next: boolean) => {
      if (!next && form.busy) return;
      onOpenChange(next);
    },
    async confirm(type: string, options: RemoteOptions) {
      const mine = ++run.current;
      const current = () => run.current === mine;
      patch({ busy: true, error: '' });
      try {
        await startRemoteCreation(form.name.trim(), type, {
          options,
          finish: (ok, message) => {
            if (!current()) return;
            if (!ok) {
              patch({ busy: false, error: message || 'Failed to add remote. Please check your credentials/options.' });
              // The cards show what rclone's file holds, whatever the run printed.
              void reloadRemotes();
              return;
            }
            patch({ busy: false });
            onOpenChange(false);
            void onFinished();
          },
        });
      } catch (error) {
        if (current()) patch({ busy: false, error: errorText(error, 'Failed to add remote') });
      }
    },
  };
}

export function CreateDialogHeader({ item }: { item: ProviderItem | undefined }) {
  return (
    <DialogHeader>
      <DialogTitle>{dialogTitle(item)}</DialogTitle>
    </DialogHeader>
  );
}

export function FormRow({ htmlFor, label, children }: { htmlFor: string; label: ReactNode; children: ReactNode }) {
  return (
    <div className="grid gap-2">
      <Label htmlFor={htmlFor}>{label}</Label>
      {children}
    </div>
  );
}

export function RemoteNameRow({
  item,
  value,
  disabled,
  onChange,
}: {
  item: ProviderItem | undefined;
  value: string;
  disabled: boolean;
  onChange: (name: string) => void;
}) {
  return (
    <FormRow htmlFor="remoteName" label="Remote Name">
      <Input
        id="remoteName"
        autoComplete="off"
        placeholder={item ? `${item.id}-myaccount` : 'myremote'}
        value={value}
        disabled={disabled}
        onChange={(event) => onChange(event.target.value)}
      />
    </FormRow>
  );
}

export interface ValueInputProps {
  id: string;
  value: string;
  placeholder: string;
  disabled: boolean;
  /** Masked, with a Show/Hide toggle. */
  secret: boolean;
  revealed: boolean;
  onChange: (value: string) => void;
  onToggleReveal: () => void;
}

export function ValueInput({
  id,
  value,
  placeholder,
  disabled,
  secret,
  revealed,
  onChange,
  onToggleReveal,
}: ValueInputProps) {
  const input = (
    <Input
      id={id}
      type={secret && !revealed ? 'password' : 'text'}
      autoComplete="off"
      placeholder={placeholder}
      value={value}
      disabled={disabled}
      className={secret ? 'pr-10' : undefined}
      onChange={(event) => onChange(event.target.value)}
    />
  );
  if (!secret) return input;
  return (
    <div className="relative">
      {input}
      <Button
        type="button"
        variant="ghost"
        size="icon"
        className="absolute top-0 right-0 size-9 text-muted-foreground"
        aria-label={revealed ? 'Hide' : 'Show'}
        disabled={disabled}
        onClick={onToggleReveal}
      >
        {revealed ? <EyeOffIcon /> : <EyeIcon />}
      </Button>
    </div>
  );
}

export function ErrorBox({ text }: { text: string }) {
  if (text === '') return null;
  return (
    <div
      role="alert"
      className="rounded-md border border-destructive/50 px-3 py-2 text-sm wrap-anywhere text-destructive"
    >
      {text}
    </div>
  );
}

export function ConfirmFooter({
  busy,
  canConfirm,
  onCancel,
  onConfirm,
}: {
  busy: boolean;
  canConfirm: boolean;
  onCancel: () => void;
  onConfirm: () => void;
}) {
  return (
    <DialogFooter>
      <Button variant="outline" disabled={busy} onClick={onCancel}>
        Cancel
      </Button>
      <Button disabled={busy || !canConfirm} onClick={onConfirm}>
        {busy ? (
          <>
            <Loader2Icon className="animate-spin" />
            Adding...
          </>
        ) : (
          'Confirm'
        )}
      </Button>
    </DialogFooter>
  );
}
