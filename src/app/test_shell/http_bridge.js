// The page bridge over the test shell's loopback endpoints (POST /ipc for calls, the /events
// stream for callback deliveries). The test shell started with --http-bridge runs it inline as
// the page's first script; the browser suite installs the same file as an init script.
(() => {
  // Never in a frame: a page on another port of this host is the same site, and a frame of the
  // panel under its bait would take the clicks meant for the bait. The shell's answers forbid
  // frames too; this holds wherever a browser would not heed them.
  if (location.protocol !== 'http:' || window.__TESSIVANE__ || window.top !== window) return;
  // The shell answers only holders of its run's secret, which the printed address carries as
  // `token`. It leaves the address at once (not on screen, in the history or in a screenshot)
  // and stays in the history entry, for a reload, and in the tab's storage, for the tab's own
  // navigations: both belong to this origin alone, where a cookie would go to every port of the
  // host. A popup starts with a copy of its opener's storage, whoever the opener is: a page that
  // has an opener takes the token only from its own address or entry.
  const key = 'tessivane-token';
  const token = (() => {
    const fromAddress = new URLSearchParams(location.search).get('token');
    const state = history.state && typeof history.state === 'object' ? history.state : {};
    if (fromAddress !== null) {
      const rest = location.search
        .slice(1)
        .split('&')
        .filter((part) => !new URLSearchParams(part).has('token'))
        .join('&');
      const search = rest ? `?${rest}` : '';
      const kept = fromAddress ? { ...state, [key]: fromAddress } : history.state;
      history.replaceState(kept, '', `${location.pathname}${search}${location.hash}`);
    }
    const own = fromAddress || (typeof state[key] === 'string' ? state[key] : '');
    try {
      if (own) sessionStorage.setItem(key, own);
      return own || (window.opener === null ? sessionStorage.getItem(key) ?? '' : '');
    } catch {
      return own;
    }
  })();
  // Whether the shell refuses this page's token (none, or another run's): then no call leaves and
  // none settles, and the page shows why in place of its views. A shell that cannot be reached
  // refuses nothing: the calls report it.
  const tokenRefused = token
    ? fetch('/access', { headers: { 'X-Tessivane-Token': token }, cache: 'no-store' }).then(
        (response) => response.status === 403,
        () => false,
      )
    : Promise.resolve(true);
  const callbacks = new Map();
  // Every page on one shell hears every delivery of the stream: handles that start at a random
  // number keep the callbacks of a reloaded page or of a second tab apart.
  let nextHandle = Math.floor(Math.random() * 2 ** 32) * 1024 + 1;
  let opened;
  const ready = new Promise((resolve) => {
    opened = resolve;
  });
  tokenRefused.then((refused) => {
    if (refused) return;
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
  });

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
    tokenRefused,
  };
  Object.defineProperty(window, '__TESSIVANE__', { value: bridge, configurable: false, writable: false });
})();
