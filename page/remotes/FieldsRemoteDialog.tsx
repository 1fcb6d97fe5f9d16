// Creates a remote from what its catalogue entry's fields ask for: a user name
// and password, an API key, a server's address (an http or https one is
// checked before anything runs), or the settings of an
// S3-compatible or WebDAV service, with the provider or vendor added to what
// is sent. The S3 and WebDAV forms mark their required inputs.
import { Dialog, DialogContent } from '../ui/dialog';
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from '../ui/select';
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
  defaultRemoteName,
  fieldLabel,
  fieldOptions,
  fieldsBackendType,
  fieldsComplete,
  fieldsProblem,
  isRequired,
  isSecretField,
} from './remoteForm';

export function FieldsRemoteDialog(props: CreateRemoteDialogProps) {
  const { item } = props;
  const { form, setName, setValue, toggleReveal, changeOpen, showError, confirm } = useCreateForm(props, (entry) => ({
    name: defaultRemoteName(entry.subType ?? entry.id),
    values: Object.fromEntries((entry.fields ?? []).map((field) => [field.key, field.defaultValue ?? ''])),
  }));
  const canConfirm = !form.busy && fieldsComplete(item, form.name, form.values);
  const marksRequired = item?.authType === 'S3' || item?.authType === 'Webdav';

  return (
    <Dialog open={props.open} onOpenChange={changeOpen}>
      <DialogContent aria-describedby={undefined} className="max-h-[calc(100%-2rem)] overflow-y-auto">
        <CreateDialogHeader item={item} />
        <div className="grid gap-4">
          <RemoteNameRow item={item} value={form.name} disabled={form.busy} onChange={setName} />
          {(item?.fields ?? []).map((field) => {
            const label = fieldLabel(field);
            const value = form.values[field.key] ?? '';
            return (
              <FormRow
                key={field.key}
                htmlFor={field.key}
                label={
                  <>
                    {label}
                    {marksRequired && isRequired(field) && <span className="text-red-500">*</span>}
                  </>
                }
              >
                {field.type === 'select' ? (
                  <Select value={value} disabled={form.busy} onValueChange={(next) => setValue(field.key, next)}>
                    <SelectTrigger id={field.key} className="w-full">
                      <SelectValue placeholder={field.placeholder || `Select ${label}`} />
                    </SelectTrigger>
                    <SelectContent>
                      {(field.options ?? []).map((option) => (
                        <SelectItem key={option} value={option}>
                          {option}
                        </SelectItem>
                      ))}
                    </SelectContent>
                  </Select>
                ) : (
                  <ValueInput
                    id={field.key}
                    value={value}
                    placeholder={field.placeholder || `Enter ${label}`}
                    disabled={form.busy}
                    secret={isSecretField(field.type, field.key)}
                    revealed={form.reveal[field.key] === true}
                    onChange={(next) => setValue(field.key, next)}
                    onToggleReveal={() => toggleReveal(field.key)}
                  />
                )}
              </FormRow>
            );
          })}
          <ErrorBox text={form.error} />
        </div>
        <ConfirmFooter
          busy={form.busy}
          canConfirm={canConfirm}
          onCancel={() => changeOpen(false)}
          onConfirm={() => {
            if (!item) return;
            const problem = fieldsProblem(item, form.values);
            if (problem !== undefined) showError(problem);
            else void confirm(fieldsBackendType(item), fieldOptions(item, form.values));
          }}
        />
      </DialogContent>
    </Dialog>
  );
}
