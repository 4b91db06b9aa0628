import type { TessivaneBridge } from '../lib/bridge';

export type Handler = (args: Record<string, unknown>) => unknown;

export interface FakeBridge extends TessivaneBridge {
  calls: { cmd: string; args: Record<string, unknown> }[];
  callbacks: Map<number, (data: unknown) => void>;
  callsOf(cmd: string): Record<string, unknown>[];
  /** Emits an event to every subscription made through plugin:event|listen. */
  emit(event: string, payload: unknown): void;
}

/**
 * Installs a stand-in for the shell's bridge. A handler's return value resolves the call; a thrown
 * value (or a rejected promise) rejects it. Commands without a handler reject like the shell does.
 */
export function installFakeBridge(handlers: Record<string, Handler> = {}): FakeBridge {
  const callbacks = new Map<number, (data: unknown) => void>();
  const subscriptions: { event: string; id: number; handler: number }[] = [];
  let nextHandle = 1;
  let nextEventId = 100;
  const bridge: FakeBridge = {
    calls: [],
    callbacks,
    callsOf: (cmd) => bridge.calls.filter((call) => call.cmd === cmd).map((call) => call.args),
    async invoke(cmd, args = {}) {
      bridge.calls.push({ cmd, args });
      if (cmd === 'plugin:event|listen') {
        const id = nextEventId++;
        subscriptions.push({ event: String(args.event), id, handler: Number(args.handler) });
        return id;
      }
      if (cmd === 'plugin:event|unlisten') return null;
      const handler = handlers[cmd];
      if (!handler) throw `Command ${cmd} not found`;
      return handler(args);
    },
    registerCallback(fn) {
      const handle = nextHandle++;
      callbacks.set(handle, fn);
      return handle;
    },
    unregisterCallback(handle) {
      callbacks.delete(handle);
    },
    deliver(handle, data) {
      callbacks.get(handle)?.(data);
    },
    emit(event, payload) {
      for (const sub of subscriptions.filter((s) => s.event === event)) {
        bridge.deliver(sub.handler, { event, id: sub.id, payload });
      }
    },
  };
  window.__TESSIVANE__ = bridge;
  return bridge;
}

/** A promise whose settling the test controls. */
export function deferred<T = unknown>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
