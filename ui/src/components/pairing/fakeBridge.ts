// A stand-in for the shell's page bridge in component tests: commands answer from a table,
// event subscriptions are real bridge callbacks, and `emit` delivers an event the way the shell
// does.

type Handler = (args: Record<string, unknown>) => unknown;

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

export interface Deferred<T> {
  promise: Promise<T>;
  resolve: (value: T) => void;
  reject: (error: unknown) => void;
}

export function deferred<T = unknown>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

export interface FakeBridge {
  calls: Call[];
  // Command names in call order, without the event plumbing.
  commands(): string[];
  emit(event: string, payload: unknown): void;
  subscribers(event: string): number;
  liveCallbacks(): number;
  handlers: Record<string, Handler>;
}

export function installFakeBridge(handlers: Record<string, Handler>): FakeBridge {
  const callbacks = new Map<number, (data: unknown) => void>();
  const subscriptions: { event: string; handle: number; id: number }[] = [];
  const calls: Call[] = [];
  let nextHandle = 1;
  let nextEventId = 1000;

  const plumbing: Record<string, Handler> = {
    'plugin:event|listen': (args) => {
      const id = nextEventId++;
      subscriptions.push({ event: String(args.event), handle: Number(args.handler), id });
      return id;
    },
    'plugin:event|unlisten': (args) => {
      const index = subscriptions.findIndex((sub) => sub.id === args.eventId && sub.event === args.event);
      if (index >= 0) subscriptions.splice(index, 1);
      return null;
    },
  };

  const table = { ...handlers };
  window.__TESSIVANE__ = {
    invoke: async (cmd, args = {}) => {
      calls.push({ cmd, args });
      const handler = plumbing[cmd] ?? table[cmd];
      if (!handler) throw `Command ${cmd} not found`;
      return handler(args);
    },
    registerCallback: (fn) => {
      const handle = nextHandle++;
      callbacks.set(handle, fn);
      return handle;
    },
    unregisterCallback: (handle) => {
      callbacks.delete(handle);
    },
    deliver: (handle, data) => {
      callbacks.get(handle)?.(data);
    },
  };

  return {
    calls,
    handlers: table,
    commands: () => calls.map((call) => call.cmd).filter((cmd) => !cmd.startsWith('plugin:event|')),
    emit: (event, payload) => {
      for (const sub of subscriptions.filter((s) => s.event === event)) {
        window.__TESSIVANE__?.deliver(sub.handle, { event, id: sub.id, payload });
      }
    },
    subscribers: (event) => subscriptions.filter((sub) => sub.event === event && callbacks.has(sub.handle)).length,
    liveCallbacks: () => callbacks.size,
  };
}
