import { useVirtualizer } from '@tanstack/react-virtual';
import { useEffect, useMemo, useRef, useState } from 'react';
import { useScheduleStore, type Schedule } from '../schedules/scheduleStore';
import type { TaskGroup, TaskRecord } from '../tasks/taskRecord';
import { useTaskStore } from '../tasks/taskStore';
import { Tabs, TabsContent, TabsList, TabsTrigger } from '../ui/tabs';
import { EmptyListCard } from './EmptyListCard';
import { ScheduleCard } from './ScheduleCard';
import { TaskCard } from './TaskCard';

type ListItem =
  { key: string; schedule: Schedule; task?: undefined } | { key: string; task: TaskRecord; schedule?: undefined };

const emptyTexts: Record<TaskGroup, string> = {
  transfer: 'No transfer tasks yet',
  backup: 'No backup or restore tasks yet',
};

/** Transfers on one tab, backups and restores on the other; schedules first, then the history. */
export function TaskCenterPage() {
  const [tab, setTab] = useState<TaskGroup>('transfer');

  useEffect(() => {
    useTaskStore.getState().clearTaskAlert();
  }, []);

  return (
    <div className="mx-auto flex h-full w-full max-w-5xl flex-col gap-4">
      <div>
        <h1 className="text-2xl font-semibold">Task Center</h1>
        <p className="text-sm text-muted-foreground">
          Track transfer, backup, restore, and scheduled activity by task type.
        </p>
      </div>
      <Tabs value={tab} onValueChange={(value) => setTab(value as TaskGroup)} className="min-h-0 flex-1 gap-4">
        <TabsList className="grid w-full max-w-[360px] grid-cols-2">
          <TabsTrigger value="transfer">Transfers</TabsTrigger>
          <TabsTrigger value="backup">Backups</TabsTrigger>
        </TabsList>
        <TabsContent value="transfer" className="min-h-0">
          <TaskList group="transfer" />
        </TabsContent>
        <TabsContent value="backup" className="min-h-0">
          <TaskList group="backup" />
        </TabsContent>
      </Tabs>
    </div>
  );
}

function TaskList({ group }: { group: TaskGroup }) {
  const tasks = useTaskStore((state) => state.tasks);
  const schedules = useScheduleStore((state) => state.schedules);
  const items = useMemo(() => listItems(group, schedules, tasks), [group, schedules, tasks]);
  const scroller = useRef<HTMLDivElement | null>(null);

  // A history of thousands of runs draws only the cards in view, so the
  // page opens at once and a progress line redraws one card.
  const virtualizer = useVirtualizer({
    count: items.length,
    getScrollElement: () => scroller.current,
    estimateSize: () => 190,
    getItemKey: (index) => items[index].key,
    overscan: 4,
    gap: 12,
    initialRect: { width: 0, height: 800 },
  });

  if (items.length === 0) return <EmptyListCard text={emptyTexts[group]} />;

  return (
    <div ref={scroller} data-task-list={group} className="h-full overflow-y-auto pr-1">
      <div className="relative w-full" style={{ height: virtualizer.getTotalSize() }}>
        {virtualizer.getVirtualItems().map((row) => {
          const item = items[row.index];
          return (
            <div
              key={row.key}
              data-index={row.index}
              ref={virtualizer.measureElement}
              className="absolute inset-x-0 top-0"
              style={{ transform: `translateY(${row.start}px)` }}
            >
              {item.schedule ? <ScheduleCard schedule={item.schedule} /> : <TaskCard task={item.task} />}
            </div>
          );
        })}
      </div>
    </div>
  );
}

/** The schedules of the group, then its tasks, each in store order, with keys that never repeat. */
export function listItems(group: TaskGroup, schedules: readonly Schedule[], tasks: readonly TaskRecord[]): ListItem[] {
  const items: ListItem[] = [];
  const used = new Set<string>();
  const uniqueKey = (key: string, index: number) => {
    const unique = used.has(key) ? `${key}#${index}` : key;
    used.add(unique);
    return unique;
  };
  schedules.forEach((schedule, index) => {
    if (schedule.target === group) items.push({ key: uniqueKey(`schedule:${String(schedule.id)}`, index), schedule });
  });
  tasks.forEach((task, index) => {
    if (task.group === group) items.push({ key: uniqueKey(`task:${task.id}`, index), task });
  });
  return items;
}
