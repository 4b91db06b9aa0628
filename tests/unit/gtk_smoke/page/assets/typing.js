// A page that answers its input slowly, as a busy machine's web process does: every key and
// button press keeps its thread for a while. It reports the order in which its fields and its
// own listeners got the input, when each came (ms since the epoch, the machine's clock, so that
// a driver can tell how late it came) and what the focused field has selected, a moment after
// input and every quarter of a second.
const bridge = window.__TESSIVANE__;
const busyMs = Number(new URLSearchParams(location.search).get('busy') || 0);
const log = [];
const times = [];
const inner = () => document.getElementById('frame').contentDocument.getElementById('inner');
const selected = () => {
  const field = document.activeElement;
  return field && field.tagName === 'INPUT' ? field.value.substring(field.selectionStart, field.selectionEnd) : '';
};
const values = () => ({
  first: document.getElementById('first').value,
  second: document.getElementById('second').value,
  frame: inner() ? inner().value : null,
  selected: selected(),
});

function busy() {
  const until = performance.now() + busyMs;
  while (performance.now() < until);
}

function report() {
  bridge.invoke('report', { log, times, ...values() });
}

// One report for a run of input: a burst of keys would otherwise send the whole log for each.
let reportDue = false;
function reportSoon() {
  if (reportDue) return;
  reportDue = true;
  setTimeout(() => { reportDue = false; report(); }, 50);
}

function note(event) {
  if (!event.isTrusted) return;
  const what = event.type.startsWith('key') ? event.key : String(event.button);
  log.push(`${event.type} ${what}${event.type.startsWith('mouse') ? ` ${event.target.id}` : ''}`);
  times.push(Math.round(performance.timeOrigin + performance.now()));
  if (event.type === 'keydown' || event.type === 'mousedown') busy();
  reportSoon();
}

for (const type of ['keydown', 'keyup', 'mousedown', 'mouseup']) window.addEventListener(type, note);
document.addEventListener('selectionchange', reportSoon);
// The frame's field says nothing to this page's listeners: its value is read now and then.
setInterval(report, 250);
bridge.invoke('report', { ready: true, log, times, ...values() });
