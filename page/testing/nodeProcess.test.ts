import { describe, expect, test } from 'vitest';
import { killTool, runToolToCompletion, runningChildren, spawnTool } from './nodeProcess';

describe('the Node stand-in for the process service', { timeout: 30_000 }, () => {
  test('runs the bundled rclone to completion', async () => {
    const out = await runToolToCompletion('binaries/rclone', ['version']);
    expect(out.code).toBe(0);
    expect(out.stdout).toMatch(/^rclone v1\.60/);
  });

  test('a killed child closes with code 1 after its last line', async () => {
    const events: string[] = [];
    const closed = new Promise<void>((resolve) => {
      void spawnTool('binaries/rclone', ['rcat', '--help'], {}, {
        onStdout: () => events.push('line'),
        onClose: (exit) => {
          events.push(`close ${exit.code}`);
          resolve();
        },
      });
    });
    await closed;
    expect(events.at(-1)).toBe('close 0');
    const blocked = new Promise<number | null>((resolve) => {
      void spawnTool('binaries/rclone', ['serve', 'http', '.', '--addr', '127.0.0.1:0'], {}, {
        onClose: (exit) => resolve(exit.code),
      }).then((child) => setTimeout(() => void killTool(child.pid), 300));
    });
    expect(await blocked).toBe(1);
    expect(runningChildren()).toEqual([]);
  });
});
