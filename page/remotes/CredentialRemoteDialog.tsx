// Creates a remote from a user name and password, an API key, or a server
// address: one input per key of the catalogue entry.
import { Dialog, DialogContent } from '../ui/dialog';
import {
  ConfirmFooter,
  CreateDialogHeader,
  ErrorBox,
  FormRow,
  RemoteNameRow,
  useCreateForm,
  ValueInput,
  type CreateRemoteDialogProps,
} from './createDialogParts';
import {
  credentialOptions,
  credentialsComplete,
  defaultPortFor,
  defaultRemoteName,
  humanizeKey,
  isSecretKey,
  keyPlaceholder,
} from './remoteForm';

export function CredentialRemoteDialog(props: CreateRemoteDialogProps) {
  const { item } = props;
  const { form, setName, setValue, toggleReveal, changeOpen, confirm } = useCreateForm(props, (entry) => ({
    name: defaultRemoteName(entry.id),
    values: Object.fromEntries((entry.keys ?? []).map((key) => [key, defaultPortFor(entry.id, key)])),
  }));
  const keys = item?.keys ?? [];
  const canConfirm = !form.busy && credentialsComplete(item, form.name, form.values);

  return (
    <Dialog open={props.open} onOpenChange={changeOpen}>
      <DialogContent aria-describedby={undefined}>
        <CreateDialogHeader item={item} />
        <div className="grid gap-4">
          <RemoteNameRow item={item} value={form.name} disabled={form.busy} onChange={setName} />
          {item &&
            keys.map((key, index) => (
              <FormRow key={key} htmlFor={key} label={humanizeKey(item.showKeys?.[index] ?? key)}>
                <ValueInput
                  id={key}
                  value={form.values[key] ?? ''}
                  placeholder={keyPlaceholder(item.id, key)}
                  disabled={form.busy}
                  secret={isSecretKey(key)}
                  revealed={form.reveal[key] === true}
                  onChange={(value) => setValue(key, value)}
                  onToggleReveal={() => toggleReveal(key)}
                />
              </FormRow>
            ))}
          <ErrorBox text={form.error} />
        </div>
        <ConfirmFooter
          busy={form.busy}
          canConfirm={canConfirm}
          onCancel={() => changeOpen(false)}
          onConfirm={() => item && void confirm(item.id, credentialOptions(item, form.values))}
        />
      </DialogContent>
    </Dialog>
  );
}
