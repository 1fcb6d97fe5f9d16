// The password input, the error line and the tall-dialog layout that the
// Backup dialogs share.
import type { ReactNode } from 'react';
import { Input } from '../ui/input';
import { Label } from '../ui/label';

export interface PasswordFieldProps {
  id: string;
  placeholder: string;
  value: string;
  onChange: (value: string) => void;
  /** Shown under the input: a check line or an error. */
  children?: ReactNode;
}

export function PasswordField({ id, placeholder, value, onChange, children }: PasswordFieldProps) {
  return (
    <div className="flex flex-col gap-2">
      <Label htmlFor={id}>Repository Password</Label>
      <Input
        id={id}
        type="password"
        placeholder={placeholder}
        value={value}
        onChange={(event) => onChange(event.target.value)}
      />
      {children}
    </div>
  );
}

/** A failure text in the destructive colour; nothing when empty. */
export function ErrorLine({ text }: { text: string }) {
  if (text === '') return null;
  return <p className="text-sm wrap-anywhere whitespace-pre-wrap text-destructive">{text}</p>;
}

/** A dialog too tall for a small window: its body scrolls between a fixed title and footer. */
export const tallDialog = 'flex max-h-[calc(100vh-2rem)] flex-col sm:max-w-2xl';
