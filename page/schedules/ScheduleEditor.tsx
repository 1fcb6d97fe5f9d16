// The panel that turns a transfer or a backup into a schedule. It shows the
// owner's draft and reports every edit as a whole new draft; validation and
// error lines are the owner's.
import { CalendarClockIcon, CalendarIcon } from 'lucide-react';
import { useState, type ClipboardEvent, type DragEvent, type KeyboardEvent } from 'react';
import { Button } from '../ui/button';
import { Calendar } from '../ui/calendar';
import { Input } from '../ui/input';
import { Label } from '../ui/label';
import { Popover, PopoverContent, PopoverTrigger } from '../ui/popover';
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from '../ui/select';
import {
  clampTime,
  hourOptions,
  isHourDisabled,
  isMinuteDisabled,
  joinDateTime,
  minuteOptions,
  monthDayOptions,
  normalizeDateText,
  normalizeTimeText,
  splitDateTime,
  splitTimeText,
  timeWithHour,
  timeWithMinute,
  toggleDay,
  weekdayOptions,
} from './scheduleEditorText';
import {
  earliestOnceRun,
  formatLocalDate,
  formatLocalTime,
  ruleTypeLabel,
  type ScheduleDraft,
  type ScheduleRuleType,
} from './scheduleRules';

export interface ScheduleEditorProps {
  value: ScheduleDraft;
  onChange: (draft: ScheduleDraft) => void;
  /** The owner switches the schedule on and fills the empty one-time fields. */
  onEnableRequest: () => void;
}

const ruleTypes: ScheduleRuleType[] = ['once', 'monthly', 'weekly'];

/** Keys that move between or out of the date field; every other one is swallowed. */
const dateFieldKeys = new Set(['Tab', 'Enter', 'Escape', 'ArrowLeft', 'ArrowRight']);

/** A local calendar day from "Y-M-D", or undefined. */
function dayOfDateText(text: string): Date | undefined {
  const match = /^(\d+)-(\d{1,2})-(\d{1,2})$/.exec(text);
  if (!match) return undefined;
  const day = new Date(2000, 0, 1, 12);
  day.setFullYear(Number(match[1]), Number(match[2]) - 1, Number(match[3]));
  return Number.isNaN(day.getTime()) ? undefined : day;
}

export function ScheduleEditor({ value, onChange, onEnableRequest }: ScheduleEditorProps) {
  const change = (fields: Partial<ScheduleDraft>) => onChange({ ...value, ...fields });

  return (
    <div data-slot="schedule-editor" className="flex flex-col gap-4 rounded-lg border p-4">
      <div className="flex items-center justify-between gap-2">
        <div className="flex items-center gap-2 text-sm font-medium">
          <CalendarClockIcon className="size-4" />
          <span>Schedule</span>
        </div>
        {value.enabled ? (
          <Button type="button" size="sm" variant="default" onClick={() => change({ enabled: false })}>
            Schedule On
          </Button>
        ) : (
          <Button type="button" size="sm" variant="outline" onClick={onEnableRequest}>
            Enable Schedule
          </Button>
        )}
      </div>

      {value.enabled && (
        <>
          <div className="grid grid-cols-3 gap-2">
            {ruleTypes.map((type) => (
              <Button
                key={type}
                type="button"
                size="sm"
                variant={value.ruleType === type ? 'default' : 'outline'}
                onClick={() => change({ ruleType: type })}
              >
                {ruleTypeLabel(type)}
              </Button>
            ))}
          </div>

          {value.ruleType === 'once' && <OnceFields value={value} onChange={onChange} />}

          {value.ruleType === 'monthly' && (
            <div className="flex flex-col gap-2">
              <Label>Days Of Month</Label>
              <DayGrid
                options={monthDayOptions.map((day) => ({ value: day, label: String(day) }))}
                chosen={value.daysOfMonth}
                onToggle={(day) => change({ daysOfMonth: toggleDay(value.daysOfMonth, day) })}
              />
              <p className="text-xs text-muted-foreground">Months without the selected date are skipped.</p>
            </div>
          )}

          {value.ruleType === 'weekly' && (
            <div className="flex flex-col gap-2">
              <Label>Days Of Week</Label>
              <DayGrid
                options={weekdayOptions}
                chosen={value.daysOfWeek}
                onToggle={(day) => change({ daysOfWeek: toggleDay(value.daysOfWeek, day) })}
              />
            </div>
          )}

          {value.ruleType !== 'once' && (
            <div className="flex flex-col gap-2">
              <Label htmlFor="schedule-time">Time</Label>
              <TimeSelect id="schedule-time" value={value.time} onChange={(time) => change({ time })} />
            </div>
          )}
        </>
      )}
    </div>
  );
}

/** Seven columns of day buttons; a chosen day is filled. */
function DayGrid({
  options,
  chosen,
  onToggle,
}: {
  options: { value: number; label: string }[];
  chosen: number[];
  onToggle: (day: number) => void;
}) {
  return (
    <div className="grid grid-cols-7 gap-1">
      {options.map((day) => (
        <Button
          key={day.value}
          type="button"
          size="sm"
          variant={chosen.includes(day.value) ? 'default' : 'outline'}
          onClick={() => onToggle(day.value)}
        >
          {day.label}
        </Button>
      ))}
    </div>
  );
}

function OnceFields({ value, onChange }: Pick<ScheduleEditorProps, 'value' | 'onChange'>) {
  const [calendarOpen, setCalendarOpen] = useState(false);
  // Drawn afresh each time: the earliest offer moves with the clock.
  const earliest = earliestOnceRun();
  const earliestDate = formatLocalDate(earliest);
  const earliestTime = formatLocalTime(earliest);

  const split = splitDateTime(value.onceRunAt);
  const shownDate = normalizeDateText(value.onceDate || split.date);
  const shownTime = normalizeTimeText(value.onceTime || split.time);

  const chooseDate = (picked: string) => {
    const date = normalizeDateText(picked);
    const time = clampTime(date, shownTime, earliestDate, earliestTime);
    onChange({ ...value, onceRunAt: joinDateTime(date, time), onceDate: date, onceTime: time });
  };
  const chooseTime = (picked: string) => {
    const time = clampTime(shownDate, picked, earliestDate, earliestTime);
    onChange({ ...value, onceRunAt: joinDateTime(shownDate, time), onceDate: shownDate, onceTime: time });
  };

  const swallowKey = (event: KeyboardEvent<HTMLInputElement>) => {
    if (!dateFieldKeys.has(event.key)) {
      event.preventDefault();
      return;
    }
    if (event.key === 'Enter') {
      event.preventDefault();
      setCalendarOpen(true);
    }
  };
  const swallow = (event: ClipboardEvent<HTMLInputElement> | DragEvent<HTMLInputElement>) => event.preventDefault();

  const shownDay = dayOfDateText(shownDate);

  return (
    <div className="grid grid-cols-1 gap-x-4 gap-y-2 sm:grid-cols-2">
      <div className="flex flex-col gap-2">
        <Label htmlFor="schedule-once-date">Run Date</Label>
        <Popover open={calendarOpen} onOpenChange={setCalendarOpen}>
          <PopoverTrigger asChild>
            <div className="relative">
              <Input
                id="schedule-once-date"
                readOnly
                inputMode="none"
                autoComplete="off"
                placeholder="YYYY-MM-DD"
                value={shownDate}
                className="cursor-pointer pr-9"
                onKeyDown={swallowKey}
                onPaste={swallow}
                onCut={swallow}
                onDrop={swallow}
                onBeforeInput={(event) => event.preventDefault()}
              />
              <CalendarIcon className="pointer-events-none absolute top-1/2 right-3 size-4 -translate-y-1/2 text-muted-foreground" />
            </div>
          </PopoverTrigger>
          <PopoverContent className="w-auto p-2" align="start" data-testid="schedule-once-calendar">
            <Calendar
              mode="single"
              selected={shownDay}
              defaultMonth={shownDay ?? earliest}
              startMonth={earliest}
              disabled={{ before: earliest }}
              onSelect={(day) => {
                if (!day) return;
                chooseDate(formatLocalDate(day));
                setCalendarOpen(false);
              }}
            />
          </PopoverContent>
        </Popover>
      </div>
      <div className="flex flex-col gap-2">
        <Label htmlFor="schedule-once-time">Run Time</Label>
        <TimeSelect
          id="schedule-once-time"
          value={shownTime}
          min={shownDate === earliestDate ? earliestTime : undefined}
          onChange={chooseTime}
        />
      </div>
      <p className="text-xs text-muted-foreground sm:col-span-2">
        One-time schedules must be more than 2 minutes from now.
      </p>
    </div>
  );
}

export interface TimeSelectProps {
  id: string;
  /** "HH:MM", or empty. */
  value: string;
  /** The earliest time that may be chosen. */
  min?: string;
  onChange: (time: string) => void;
}

export function TimeSelect({ id, value, min, onChange }: TimeSelectProps) {
  const chosen = splitTimeText(value);
  return (
    <div id={id} className="grid grid-cols-[1fr_auto_1fr] items-center gap-2">
      <Select value={chosen.hour} onValueChange={(hour) => onChange(timeWithHour(value, hour, min))}>
        <SelectTrigger className="w-full" aria-label="Hour">
          <SelectValue placeholder="HH" />
        </SelectTrigger>
        <SelectContent position="popper" className="max-h-64">
          {hourOptions.map((hour) => (
            <SelectItem key={hour} value={hour} disabled={isHourDisabled(hour, min)}>
              {hour}
            </SelectItem>
          ))}
        </SelectContent>
      </Select>
      <span className="text-muted-foreground">:</span>
      <Select value={chosen.minute} onValueChange={(minute) => onChange(timeWithMinute(value, minute))}>
        <SelectTrigger className="w-full" aria-label="Minute">
          <SelectValue placeholder="MM" />
        </SelectTrigger>
        <SelectContent position="popper" className="max-h-64">
          {minuteOptions.map((minute) => (
            <SelectItem key={minute} value={minute} disabled={isMinuteDisabled(value, minute, min)}>
              {minute}
            </SelectItem>
          ))}
        </SelectContent>
      </Select>
    </div>
  );
}
