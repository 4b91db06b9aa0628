// The page's only road to the backend: the bridge object that the shell injects before any script.

export interface TessivaneBridge {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  registerCallback(fn: (data: unknown) => void): number;
  unregisterCallback(handle: number): void;
  deliver(handle: number, data: unknown): void;
  /**
   * Whether the shell refuses this page's token, where the bridge asks before any call (the
   * headless test shell's does: a browser can open its page without the token, or with another
   * run's). The panel's own window has no such check.
   */
  tokenRefused?: Promise<boolean>;
}

declare global {
  interface Window {
    __TESSIVANE__?: TessivaneBridge;
  }
}

function bridge(): TessivaneBridge {
  const found = window.__TESSIVANE__;
  if (!found) throw new Error('The page bridge is not available');
  return found;
}

/** The bridge's check of the page's token, or null where the bridge makes none. */
export function tokenRefused(): Promise<boolean> | null {
  const check: unknown = window.__TESSIVANE__?.tokenRefused;
  return check instanceof Promise ? (check as Promise<boolean>) : null;
}

/** Calls a command with one object of named arguments; rejects with the command's error unchanged. */
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  try {
    return bridge().invoke(cmd, args) as Promise<T>;
  } catch (error) {
    return Promise.reject(error);
  }
}

export interface BackendEvent<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

export type ReleaseListener = () => void;

/** Subscribes to a backend event; yields the release, which drops the callback, then unsubscribes. */
export async function listen<T = unknown>(
  event: string,
  handler: (message: BackendEvent<T>) => void,
): Promise<ReleaseListener> {
  const target = bridge();
  const handle = target.registerCallback((data) => handler(data as BackendEvent<T>));
  let eventId: number;
  try {
    eventId = await invoke<number>('plugin:event|listen', { event, target: { kind: 'Any' }, handler: handle });
  } catch (error) {
    target.unregisterCallback(handle);
    throw error;
  }
  return () => {
    target.unregisterCallback(handle);
    invoke('plugin:event|unlisten', { event, eventId }).catch(() => undefined);
  };
}

interface ChannelDelivery {
  index: number;
  message?: unknown;
  end?: boolean;
}

/**
 * A progress channel handed to a command as an argument. Deliveries may arrive out of order; they
 * are passed on strictly by index, and the end marker releases the callback.
 */
export class Channel<T = unknown> {
  readonly handle: number;
  private nextIndex = 0;
  private endIndex: number | null = null;
  private readonly early = new Map<number, T>();
  private readonly target: TessivaneBridge;

  constructor(private readonly onMessage: (message: T) => void) {
    this.target = bridge();
    this.handle = this.target.registerCallback((data) => this.receive(data as ChannelDelivery));
  }

  /** The argument value that names this channel to the shell. */
  get argument(): string {
    return `__CHANNEL__:${this.handle}`;
  }

  private receive(delivery: ChannelDelivery): void {
    if (!delivery || typeof delivery.index !== 'number') return;
    if (delivery.end) this.endIndex = delivery.index;
    else if (delivery.index >= this.nextIndex) this.early.set(delivery.index, delivery.message as T);
    while (this.early.has(this.nextIndex)) {
      const message = this.early.get(this.nextIndex) as T;
      this.early.delete(this.nextIndex);
      this.nextIndex += 1;
      this.onMessage(message);
    }
    if (this.endIndex !== null && this.nextIndex >= this.endIndex) {
      this.target.unregisterCallback(this.handle);
    }
  }
}

export function getAppVersion(): Promise<string> {
  return invoke<string>('plugin:app|version');
}

/** Opens a web address or deep link with the system's handler (or the program named by `openWith`). */
export async function openExternal(path: string, openWith?: string): Promise<void> {
  await invoke('plugin:shell|open', openWith === undefined ? { path } : { path, with: openWith });
}
