// The contract as the type check sees it: each call is typed by its command,
// and a call outside it fails `npm run typecheck`.
import { describe, expectTypeOf, it } from 'vitest';
import { invokeHostCommand, listen, type HostChannel } from './bridge';
import type { BodyEvent, ChildEvent, FileInfo, StartedChild } from './contract';

describe('the host contract', () => {
  it('types the answer of each command', () => {
    expectTypeOf(invokeHostCommand<'fs|exists'>).returns.resolves.toEqualTypeOf<boolean>();
    expectTypeOf(invokeHostCommand<'fs|stat'>).returns.resolves.toEqualTypeOf<FileInfo>();
    expectTypeOf(invokeHostCommand<'process|spawn'>).returns.resolves.toEqualTypeOf<StartedChild>();
    // @ts-expect-error a wrong answer type
    expectTypeOf(invokeHostCommand<'fs|exists'>).returns.resolves.toEqualTypeOf<string>();
  });

  it('refuses unknown commands, missing arguments and channels of another kind', () => {
    // Never called: only their types are looked at.
    const calls = [
      // @ts-expect-error a misspelt command
      () => invokeHostCommand('fs|exist', { path: 'x', baseDir: 'appData' }),
      // @ts-expect-error a command that takes arguments, without them
      () => invokeHostCommand('fs|exists'),
      // @ts-expect-error a base directory outside the grant
      () => invokeHostCommand('fs|exists', { path: 'x', baseDir: 'home' }),
      // @ts-expect-error a process channel where a body stream goes
      () => invokeHostCommand('http|fetch_read_body', { rid: 1, streamChannel: listen('process') }),
      // A command without arguments needs none.
      () => invokeHostCommand('app|version'),
    ];
    expectTypeOf(calls).items.toBeFunction();
  });

  it('types channel events by their kind', () => {
    expectTypeOf(listen<'process'>).returns.toEqualTypeOf<HostChannel<ChildEvent>>();
    expectTypeOf(listen<'httpBody'>).returns.toEqualTypeOf<HostChannel<BodyEvent>>();
  });
});
