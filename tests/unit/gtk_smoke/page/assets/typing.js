// A page that answers its input slowly, as a busy machine's web process does: every key and
// button press keeps its thread for a while. It reports the order in which its fields and its
// own listeners got the input, after each event and every quarter of a second.
const bridge = window.__TESSIVANE__;
const busyMs = Number(new URLSearchParams(location.search).get('busy') || 0);
const log = [];
const inner = () => document.getElementById('frame').contentDocument.getElementById('inner');
const values = () => ({
  first: document.getElementById('first').value,
  second: document.getElementById('second').value,
  frame: inner() ? inner().value : null,
});

function busy() {
  const until = performance.now() + busyMs;
  while (performance.now() < until);
}

function report() {
  bridge.invoke('report', { log, ...values() });
}

function note(event) {
  if (!event.isTrusted) return;
  const what = event.type.startsWith('key') ? event.key : String(event.button);
  log.push(`${event.type} ${what}${event.type.startsWith('mouse') ? ` ${event.target.id}` : ''}`);
  if (event.type === 'keydown' || event.type === 'mousedown') busy();
  setTimeout(report, 0);
}

for (const type of ['keydown', 'keyup', 'mousedown', 'mouseup']) window.addEventListener(type, note);
// The frame's field says nothing to this page's listeners: its value is read now and then.
setInterval(report, 250);
bridge.invoke('report', { ready: true, log, ...values() });
