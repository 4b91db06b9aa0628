// The page bridge over the test shell's loopback endpoints (POST /ipc for calls, the /events
// stream for callback deliveries). The test shell started with --http-bridge runs it inline as
// the page's first script; the browser suite installs the same file as an init script.
(() => {
  // Never in a frame: a page on another port of this host is the same site, and a frame of the
  // panel under its bait would take the clicks meant for the bait. The shell's answers forbid
  // frames too; this holds wherever a browser would not heed them.
  if (location.protocol !== 'http:' || window.__TESSIVANE__ || window.top !== window) return;
  // A page of another site in this tab can send the tab back here in the middle of a double click
  // that it asked for, or close a window of its own that lay over this one, so that the rest of
  // the click (or a key pressed twice) lands on whatever control is under it. No press and no key
  // acts while the panel has only just been shown again or come to the front: a person takes
  // longer than that to see the page and aim at a control, and a double click of a desktop's
  // default speed is over by then. A press or key held down through that moment never acts either,
  // and a click that brings the window back to the front only brings it there. A press dropped in
  // that time starts the wait again: a site that asks for clicks as fast as one can gets none of a
  // run of them through, however long it lasts, while a click after a pause acts.
  const settleMs = 700;
  let shownAt = -Infinity;
  // The window lost the focus, or the page came without it, and neither a focus nor a press has
  // brought it back yet. Read at the start: a browser need not tell a page that it never had it.
  let away = !document.hasFocus();
  // Whether the last press, of the pointer or of a key, acts: its release and its click follow it.
  let pressActs = true;
  const keysActing = new Set();
  const shown = () => {
    shownAt = performance.now();
    pressActs = false;
    keysActing.clear();
  };
  // Shown again by a way back or forward, perhaps under a window that has the focus and will
  // close on the next press: the press that then brings this one to the front counts as shown.
  const shownAgain = () => {
    shown();
    away ||= !document.hasFocus();
  };
  // The entry loaded again (where the browser does not keep the page whole for the way back).
  if (performance.getEntriesByType?.('navigation')[0]?.type === 'back_forward') shownAgain();
  addEventListener('pageshow', (event) => event.persisted && shownAgain());
  document.addEventListener('visibilitychange', () => document.visibilityState === 'visible' && shown());
  addEventListener('blur', () => {
    away = true;
  });
  addEventListener('focus', () => {
    if (away) shown();
    away = false;
  });
  // The input's own time where the engine gives it (a late delivery must not make it look later).
  const timeOf = (event) => Math.min(event.timeStamp, performance.now());
  const early = (event) => timeOf(event) - shownAt < settleMs;
  const waitAgain = (event) => {
    shownAt = Math.max(shownAt, timeOf(event));
  };
  const drop = (event) => {
    event.preventDefault();
    event.stopImmediatePropagation();
  };
  // Only the person's input: what the panel's own scripts dispatch is theirs to judge.
  const guard = (names, judge) => {
    for (const name of names) addEventListener(name, (event) => !event.isTrusted || judge(event) || drop(event), true);
  };
  guard(['pointerdown', 'mousedown'], (event) => {
    // A press on a window that lost its focus brings it to the front, where no event said so.
    if (away) {
      away = false;
      shown();
    }
    pressActs = !early(event);
    if (!pressActs) waitAgain(event);
    return pressActs;
  });
  guard(['pointerup', 'mouseup', 'click', 'dblclick', 'auxclick'], (event) => pressActs && !early(event));
  // A key dropped on its way down never sends its keypress, nor the click of a control under it.
  // Its repeats while it is held are no new press: they neither act nor start the wait again.
  const keyOf = (event) => event.code || event.key;
  guard(['keydown'], (event) => {
    const acts = event.repeat ? keysActing.has(keyOf(event)) : !early(event);
    if (!acts && !event.repeat) waitAgain(event);
    if (acts) keysActing.add(keyOf(event));
    else keysActing.delete(keyOf(event));
    pressActs = acts;
    return acts;
  });
  guard(['keyup'], (event) => keysActing.delete(keyOf(event)));
  // The shell answers only holders of its run's secret, which the printed address carries as
  // `token`. It leaves the address at once (not on screen, in a screenshot or in the addresses of
  // the tab's entries) and lives in this document and in the state of the tab's own entries: a
  // reload and back and forward keep an entry's state. Beyond them it goes where the user takes
  // it: the browser's visit history keeps the address as it was opened, and a tab that the
  // browser duplicates or restores carries the entries' state and is a working panel too.
  // Storage will not do: a popup starts with a copy of its opener's session storage, and whoever
  // opened it can null its opener before it comes here. A page that another page sends here, with
  // no token or a wrong one, makes an entry of its own and leaves the panel's entries as they were.
  const key = 'tessivane-token';
  const stateOf = (state) => (state && typeof state === 'object' && !Array.isArray(state) ? state : null);
  const token = (() => {
    const fromAddress = new URLSearchParams(location.search).get('token');
    if (fromAddress === null) {
      const kept = stateOf(history.state)?.[key];
      return typeof kept === 'string' ? kept : '';
    }
    const rest = location.search
      .slice(1)
      .split('&')
      .filter((part) => !new URLSearchParams(part).has('token'))
      .join('&');
    const state = { ...stateOf(history.state) };
    if (fromAddress) state[key] = fromAddress;
    else delete state[key];
    history.replaceState(state, '', `${location.pathname}${rest ? `?${rest}` : ''}${location.hash}`);
    return fromAddress;
  })();
  // Entries that the document makes itself (pushState, a new fragment) carry its token on, so
  // that their reloads and the way back to them keep working; a state of another shape than an
  // object is the page's own and is left as it is.
  if (token) {
    const withToken = (state) => (state == null || stateOf(state) ? { ...stateOf(state), [key]: token } : state);
    for (const name of ['pushState', 'replaceState']) {
      const original = history[name].bind(history);
      history[name] = (state, title, url) => original(withToken(state), title, url);
    }
    const keepOnEntry = () => {
      if (stateOf(history.state)?.[key] !== token) history.replaceState(history.state, '');
    };
    addEventListener('hashchange', keepOnEntry);
    addEventListener('popstate', keepOnEntry);
  }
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
