// The page bridge over the test shell's loopback endpoints (POST /ipc for calls, the /events
// stream for callback deliveries). The test shell started with --http-bridge runs it inline as
// the page's first script; the browser suite installs the same file as an init script.
(() => {
  if (location.protocol !== 'http:' || window.__TESSIVANE__) return;
  // The shell answers only holders of its run's secret, which the printed address carries as
  // `token`. The tab keeps it for its reloads and its own navigations: the tab's storage belongs
  // to this origin alone, where a cookie would go to every port of the host.
  const token = (() => {
    const key = 'tessivane-token';
    const fromAddress = new URLSearchParams(location.search).get('token');
    try {
      if (fromAddress) sessionStorage.setItem(key, fromAddress);
      return fromAddress ?? sessionStorage.getItem(key) ?? '';
    } catch {
      return fromAddress ?? '';
    }
  })();
  const callbacks = new Map();
  // Every page on one shell hears every delivery of the stream: handles that start at a random
  // number keep the callbacks of a reloaded page or of a second tab apart.
  let nextHandle = Math.floor(Math.random() * 2 ** 32) * 1024 + 1;
  let opened;
  const ready = new Promise((resolve) => {
    opened = resolve;
  });
  const events = new EventSource(`/events?token=${encodeURIComponent(token)}`);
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
        headers: { 'Content-Type': 'application/json', 'X-Tessivane-Token': token },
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
