// Exercises the shell's bridge from a real page and reports what it saw through the bridge.
const bridge = window.__TESSIVANE__;

async function settle(promise) {
  try {
    return { ok: await promise };
  } catch (e) {
    return { error: e };
  }
}

function waitFor(test, ms) {
  return new Promise((resolve) => {
    const start = Date.now();
    const poll = () => (test() || Date.now() - start > ms ? resolve() : setTimeout(poll, 10));
    poll();
  });
}

async function eventsSeen() {
  const received = [];
  const handle = bridge.registerCallback((data) => received.push(data));
  const id = await bridge.invoke('plugin:event|listen',
                                 { event: 'ping', target: { kind: 'Any' }, handler: handle });
  await bridge.invoke('emit_ping', { count: 3 });
  await waitFor(() => received.length >= 3, 3000);
  await bridge.invoke('plugin:event|unlisten', { event: 'ping', eventId: id });
  bridge.unregisterCallback(handle);
  return { id, received };
}

async function main() {
  const r = { origin: location.origin, href: location.href, bridgeFrozen: Object.isFrozen(bridge) };
  r.echo = await settle(bridge.invoke('echo', { text: 'a"b\\c</script>\u2028\u00e9\u{1F600}', n: 7 }));
  r.noArgs = await settle(bridge.invoke('echo'));
  r.failure = await settle(bridge.invoke('fail'));
  r.unknown = await settle(bridge.invoke('no_such_command'));
  r.version = await settle(bridge.invoke('plugin:app|version'));
  r.refused = await settle(bridge.invoke('plugin:window|set_title', { title: 'x' }));
  r.badUtf8 = await settle(bridge.invoke('bad_utf8'));
  r.dropped = await settle(bridge.invoke('drop'));
  const plan = await bridge.invoke('plan');
  if (plan.open) {
    r.opened = await settle(bridge.invoke('plugin:shell|open', { path: plan.open }));
    r.openRefused = await settle(bridge.invoke('plugin:shell|open', { path: '/etc/hostname' }));
  }
  // Answered from worker threads, the last call first: each still reaches its own promise.
  r.slow = await Promise.all([...Array(16).keys()].map(
      (i) => settle(bridge.invoke('slow', { i, delayMs: 10 * (16 - i) }))));
  r.events = await eventsSeen();
  try {
    eval('1');
    r.eval = 'allowed';
  } catch (e) {
    r.eval = 'blocked';
  }
  r.background = getComputedStyle(document.body).backgroundColor;
  const next = await bridge.invoke('report', r);
  if (next && next.restart) await bridge.invoke('plugin:process|restart');
  if (next && next.leave) {
    // A foreign page must never replace ours (it would get the bridge's port).
    location.assign(next.leave);
    setTimeout(() => bridge.invoke('report', { stayed: location.href }), 1500);
  }
}

main().catch((e) => bridge.invoke('report', { crashed: String((e && e.stack) || e) }));
