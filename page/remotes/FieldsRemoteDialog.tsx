// Creates an S3-compatible or WebDAV remote: one input or choice per field of
// the catalogue entry, with the provider or vendor added to what is sent.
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
  isRequired,
  isSecretField,
} from './remoteForm';

export function FieldsRemoteDialog(props: CreateRemoteDialogProps) {
  const { item } = props;
  const { form, setName, setValue, toggleReveal, changeOpen, confirm } = useCreateForm(props, (entry) => ({
    name: defaultRemoteName(entry.subType ?? entry.id),
    values: Object.fromEntries((entry.fields ?? []).map((field) => [field.key, field.defaultValue ?? ''])),
  }));
  const canConfirm = !form.busy && fieldsComplete(item, form.name, form.values);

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
                    {isRequired(field) && <span className="text-red-500">*</span>}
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
          onConfirm={() => item && void confirm(fieldsBackendType(item), fieldOptions(item, form.values))}
        />
      </DialogContent>
    </Dialog>
  );
}
