// Installed with addInitScript before any page script: the page bridge over the test shell's
// loopback endpoints (POST /ipc for calls, the /events stream for callback deliveries).
(() => {
  if (location.protocol !== 'http:') return;
  const callbacks = new Map();
  let nextHandle = 1;
  let opened;
  const ready = new Promise((resolve) => {
    opened = resolve;
  });
  const events = new EventSource('/events');
  events.onopen = () => opened();
  // Never let a stream that will not open hold every call back for good.
  setTimeout(() => opened(), 3000);
  events.onmessage = (message) => {
    let data;
    try {
      data = JSON.parse(message.data);
    } catch {
      return;
    }
    if (data && typeof data.callback === 'number') bridge.deliver(data.callback, data.data);
  };

  const bridge = {
    async invoke(cmd, args = {}) {
      await ready;
      const response = await fetch('/ipc', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ cmd, args }),
      });
      const body = await response.json();
      if (body && Object.prototype.hasOwnProperty.call(body, 'error')) throw body.error;
      return body ? body.ok : undefined;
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
      const fn = callbacks.get(handle);
      if (fn) fn(data);
    },
  };
  Object.defineProperty(window, '__TESSIVANE__', { value: bridge, configurable: false, writable: false });
})();
