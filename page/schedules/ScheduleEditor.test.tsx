// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ScheduleEditor } from './ScheduleEditor';
import { newScheduleDraft, type ScheduleDraft } from './scheduleRules';

afterEach(cleanup);

function editor(fields: Partial<ScheduleDraft> = {}) {
  const onChange = vi.fn();
  const onEnableRequest = vi.fn();
  const value = { ...newScheduleDraft(), ...fields };
  render(<ScheduleEditor value={value} onChange={onChange} onEnableRequest={onEnableRequest} />);
  return { value, onChange, onEnableRequest };
}

describe('ScheduleEditor', () => {
  it('a disabled draft shows the header only and leaves enabling to its owner', () => {
    const { onChange, onEnableRequest } = editor();
    expect(screen.queryByText('One-time')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Enable Schedule' }));
    expect(onEnableRequest).toHaveBeenCalledTimes(1);
    expect(onChange).not.toHaveBeenCalled();
  });

  it('"Schedule On" switches off and keeps every other field', () => {
    const { value, onChange } = editor({ enabled: true, onceRunAt: '2099-01-02 03:04', daysOfWeek: [2] });
    fireEvent.click(screen.getByRole('button', { name: 'Schedule On' }));
    expect(onChange).toHaveBeenCalledWith({ ...value, enabled: false });
  });

  it('day buttons report the toggled list as a whole new draft', () => {
    const { value, onChange } = editor({ enabled: true, ruleType: 'monthly', daysOfMonth: [5, 9] });
    expect(screen.getByText('Months without the selected date are skipped.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: '1' }));
    expect(onChange).toHaveBeenLastCalledWith({ ...value, daysOfMonth: [1, 5, 9] });
    fireEvent.click(screen.getByRole('button', { name: '5' }));
    expect(onChange).toHaveBeenLastCalledWith({ ...value, daysOfMonth: [9] });
  });

  it('the date field shows a slashed date with hyphens and swallows keys and pastes', () => {
    const { onChange } = editor({ enabled: true, onceRunAt: '2099/1/2 10:30' });
    const field = screen.getByLabelText('Run Date') as HTMLInputElement;
    expect(field.value).toBe('2099-1-2');
    expect(field.readOnly).toBe(true);
    expect(field.inputMode).toBe('none');
    for (const key of ['1', 'ArrowUp', 'ArrowDown', 'Backspace', 'a']) {
      expect(fireEvent.keyDown(field, { key })).toBe(false);
    }
    for (const key of ['Tab', 'ArrowLeft', 'ArrowRight', 'Escape']) {
      expect(fireEvent.keyDown(field, { key })).toBe(true);
    }
    expect(fireEvent.paste(field)).toBe(false);
    expect(field.value).toBe('2099-1-2');
    expect(onChange).not.toHaveBeenCalled();
  });
});
