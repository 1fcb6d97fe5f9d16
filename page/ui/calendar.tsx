// A month calendar for picking days, drawn with the kit's colours.
import { ChevronLeftIcon, ChevronRightIcon } from 'lucide-react';
import type { ComponentProps } from 'react';
import { DayPicker, getDefaultClassNames } from 'react-day-picker';
import { buttonVariants } from './button';
import { mergeClassNames } from './mergeClassNames';

export type CalendarProps = ComponentProps<typeof DayPicker>;

export function Calendar({ className, classNames, showOutsideDays = true, ...props }: CalendarProps) {
  const defaults = getDefaultClassNames();
  return (
    <DayPicker
      data-slot="calendar"
      showOutsideDays={showOutsideDays}
      className={mergeClassNames('p-1', className)}
      classNames={{
        root: mergeClassNames('w-fit', defaults.root),
        months: 'relative flex flex-col gap-4',
        month: 'flex w-full flex-col gap-3',
        nav: 'absolute inset-x-0 top-0 flex w-full items-center justify-between',
        button_previous: mergeClassNames(
          buttonVariants({ variant: 'ghost', size: 'icon' }),
          'size-8 aria-disabled:opacity-40',
        ),
        button_next: mergeClassNames(
          buttonVariants({ variant: 'ghost', size: 'icon' }),
          'size-8 aria-disabled:opacity-40',
        ),
        month_caption: 'flex h-8 w-full items-center justify-center px-8',
        caption_label: 'text-sm font-medium select-none',
        month_grid: 'w-full border-collapse',
        weekdays: 'flex',
        weekday: 'flex-1 text-[0.8rem] font-normal text-muted-foreground select-none',
        week: 'mt-1 flex w-full',
        day: 'relative size-9 p-0 text-center text-sm select-none',
        day_button: mergeClassNames(
          buttonVariants({ variant: 'ghost' }),
          'size-9 p-0 font-normal aria-selected:opacity-100',
        ),
        selected:
          '[&>button]:bg-primary [&>button]:text-primary-foreground [&>button]:hover:bg-primary [&>button]:hover:text-primary-foreground',
        today: '[&>button]:border [&>button]:border-primary/40',
        outside: 'text-muted-foreground opacity-60',
        disabled: 'text-muted-foreground opacity-40 [&>button]:pointer-events-none',
        hidden: 'invisible',
        ...classNames,
      }}
      components={{
        Chevron: ({ orientation, className: chevronClass }) =>
          orientation === 'left' ? (
            <ChevronLeftIcon className={mergeClassNames('size-4', chevronClass)} />
          ) : (
            <ChevronRightIcon className={mergeClassNames('size-4', chevronClass)} />
          ),
      }}
      {...props}
    />
  );
}
