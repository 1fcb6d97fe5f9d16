// Each part of the fake host against the cases it claims; the same cases run
// against the real host in the test build's window.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { afterAll, beforeEach, describe, it, vi } from 'vitest';
import { makeDirectory } from '../host/fs';
import { installFakeHost, type HostPart } from './fakeHost';
import { conformanceCases, type ConformanceCase } from './hostConformance';
import { MemoryFileSystem } from './memoryFs';
import { NodeProcesses, toolDir } from './nodeProcess';
import { ScriptedProcesses } from './scriptedProcess';

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'moravel-conformance-'));
afterAll(() => fs.rmSync(scratch, { recursive: true, force: true }));

const parts: Array<{ name: string; part: () => HostPart; claims: (c: ConformanceCase) => boolean; timeout?: number }> =
  [
    { name: 'the in-memory files', part: () => new MemoryFileSystem().commands, claims: (c) => c.service === 'fs' },
    {
      name: 'the scripted processes',
      part: () => new ScriptedProcesses().commands,
      claims: (c) => c.service === 'process' && c.scripted === true,
    },
    // Real tool runs: a loaded machine runs them slowly.
    {
      name: 'the Node processes',
      part: () => new NodeProcesses().commands,
      claims: (c) => c.service === 'process',
      timeout: 30_000,
    },
  ];

describe.each(parts)('$name behave like the host', ({ part, claims, timeout }) => {
  beforeEach(async () => {
    installFakeHost(new MemoryFileSystem().commands, { get_binary_dir: () => toolDir }, part());
    await makeDirectory('case', { baseDir: 'appData' });
    return () => vi.unstubAllGlobals();
  });

  it.each(conformanceCases.filter(claims).map((c) => [c.name, c] as const))(
    '%s',
    async (_, c) => {
      await c.run({ dataFolder: 'case', scratch, toolDir });
    },
    timeout,
  );
});
