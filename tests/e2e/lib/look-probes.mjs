// Functions that run inside the page (each is sent whole, so each stands alone) and the readers
// of a screenshot's pixels that judge what they measured.

/** Marks the control under each field label with data-look=<key>; answers the labels not found. */
export function tagFields(labels) {
  const missing = [];
  for (const [key, label] of Object.entries(labels)) {
    const field = [...document.querySelectorAll('label')].find((each) => each.firstElementChild?.textContent === label);
    const control = field?.querySelector('input, select');
    if (control) control.dataset.look = key;
    else missing.push(label);
  }
  return missing;
}

/** Marks the last button whose caption is one of `captions` with data-look=<key>. */
export function tagButton([key, captions]) {
  const button = [...document.querySelectorAll('button')].filter((each) => captions.includes(each.textContent)).at(-1);
  if (button) button.dataset.look = key;
  return Boolean(button);
}

/** The drawn look of each tagged control, as its computed style and box give it. */
export function controlLooks(keys) {
  const sides = ['top', 'right', 'bottom', 'left'];
  const corners = ['top-left', 'top-right', 'bottom-right', 'bottom-left'];
  const look = (element) => {
    const style = getComputedStyle(element);
    const distinct = (names) => [...new Set(names.map((name) => style.getPropertyValue(name)))].join(' / ');
    return {
      height: element.getBoundingClientRect().height,
      background: style.backgroundColor,
      border: sides.map((side) => distinct(['width', 'style', 'color'].map((part) => `border-${side}-${part}`))).join(' | '),
      radius: distinct(corners.map((corner) => `border-${corner}-radius`)),
      padding: `${style.paddingTop} ${style.paddingRight} ${style.paddingBottom} ${style.paddingLeft}`,
      fontSize: style.fontSize,
      font: style.fontFamily.replace(/["']/g, ''),
      color: style.color,
      outline: style.outlineStyle,
    };
  };
  return Object.fromEntries(keys.map((key) => [key, look(document.querySelector(`[data-look="${key}"]`))]));
}

/** How each tagged list is drawn: the engine's look or none, and where the page's arrow sits. */
export function listArrows(keys) {
  return Object.fromEntries(
    keys.map((key) => {
      const list = document.querySelector(`[data-look="${key}"]`);
      const style = getComputedStyle(list);
      const box = list.getBoundingClientRect();
      const arrow = list.parentElement.querySelector('svg')?.getBoundingClientRect();
      const half = (value) => Math.round(value * 2) / 2;
      return [
        key,
        {
          appearance: style.appearance ?? style.webkitAppearance,
          cursor: style.cursor,
          arrowInsideRightBorder: arrow ? half(box.right - 1 - arrow.right) : null,
          arrowOffCentre: arrow ? half((arrow.top + arrow.bottom - box.top - box.bottom) / 2) : null,
        },
      ];
    }),
  );
}

/** The colour scheme and box of every input and list in the main area, by kind. */
export function controlKinds() {
  const kinds = {};
  for (const control of document.querySelectorAll('main input, main select')) {
    const kind = control.tagName === 'SELECT' ? 'list' : control.type;
    const style = getComputedStyle(control);
    const { width, height } = control.getBoundingClientRect();
    const seen = (kinds[kind] ??= { colourScheme: new Set(), size: new Set() });
    seen.colourScheme.add(style.colorScheme);
    if (kind === 'checkbox') seen.size.add(`${width}x${height} ${style.appearance ?? style.webkitAppearance}`);
  }
  return Object.fromEntries(
    Object.entries(kinds).map(([kind, seen]) => [kind, { colourScheme: [...seen.colourScheme], size: [...seen.size] }]),
  );
}

/**
 * Boxes, in viewport pixels, of the tagged controls, the check boxes and the fields' labels, with
 * the part of the viewport where the view's scrolling area shows them.
 */
export function drawnBoxes(keys) {
  const rect = (element) => {
    const { left, top, right, bottom } = element.getBoundingClientRect();
    return { left, top, right, bottom };
  };
  const boxes = keys.map((key) => {
    const control = document.querySelector(`[data-look="${key}"]`);
    const label = control.closest('label')?.firstElementChild;
    return { name: key, kind: 'field', rect: rect(control), empty: control.value === '', label: label && rect(label) };
  });
  for (const box of document.querySelectorAll('main input[type="checkbox"]')) {
    const name = box.closest('label').textContent.replace('REQUIRED', '').trim();
    boxes.push({ name, kind: 'box', rect: rect(box), checked: box.checked });
  }
  const { top, bottom } = document.querySelector('main > div').getBoundingClientRect();
  return { boxes, view: { top, bottom } };
}

/** Scrolls the view by most of its height and waits for the next frame; false at its end. */
export function scrollOn() {
  const area = document.querySelector('main > div');
  const before = area.scrollTop;
  area.scrollTop += area.clientHeight - 60;
  const moved = area.scrollTop !== before;
  return new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve(moved))));
}

/** Each figure label of a card: its box, its figure's box and whether its text fits its box. */
export function figureLabels([cardTitle, labels]) {
  const card = [...document.querySelectorAll('section')].find((section) => section.querySelector('h3')?.textContent === cardTitle);
  if (!card) return null;
  const spans = labels.map((text) => [...card.querySelectorAll('span')].find((span) => span.textContent === text));
  const centre = ({ left, right }) => (left + right) / 2;
  const boxes = spans.map((span) => span.getBoundingClientRect());
  return {
    gaps: boxes.slice(1).map((box, index) => Math.round((box.left - boxes[index].right) * 10) / 10),
    offCentre: spans.map((span, index) => Math.abs(centre(boxes[index]) - centre(span.previousElementSibling.getBoundingClientRect()))),
    overflowing: spans.filter((span) => span.scrollWidth > span.clientWidth + 1).map((span) => span.textContent),
    insideCard: boxes.every((box) => box.left >= card.getBoundingClientRect().left && box.right <= card.getBoundingClientRect().right),
  };
}

/**
 * The figures of a card, by their labels: each figure's value and label against its cell (the
 * figure's own box) and the card. Answers the texts drawn outside their cell or the card, and the
 * values as shown.
 */
export function figuresOutsideTheirCells([cardTitle, labels]) {
  const card = [...document.querySelectorAll('section')].find((section) => section.querySelector('h3')?.textContent === cardTitle);
  if (!card) return null;
  const within = (inner, outer) =>
    inner.left >= outer.left - 0.5 && inner.right <= outer.right + 0.5 && inner.top >= outer.top - 0.5 && inner.bottom <= outer.bottom + 0.5;
  // A text's drawn extent: the boxes of its lines, which a box that clips them would not show.
  const drawn = (element) => {
    const range = document.createRange();
    range.selectNodeContents(element);
    return range.getBoundingClientRect();
  };
  const outside = [];
  const values = [];
  for (const label of labels) {
    const labelSpan = [...card.querySelectorAll('span')].find((span) => span.textContent === label);
    const cell = labelSpan.parentElement;
    const value = labelSpan.previousElementSibling;
    values.push(value.textContent);
    for (const [what, element] of [[`${label} value`, value], [`${label} label`, labelSpan]]) {
      const box = drawn(element);
      if (!within(box, cell.getBoundingClientRect()) || !within(box, card.getBoundingClientRect())) outside.push(what);
    }
  }
  return { outside, values };
}

/** The Logs view's search field (tagged "search"), the Auto-scroll box and that label's text. */
export function logsToolbar() {
  const rect = (target) => {
    const { left, top, right, bottom } = target.getBoundingClientRect();
    return { left, top, right, bottom };
  };
  const search = document.querySelector('input[placeholder="Search logs..."]');
  search.dataset.look = 'search';
  const box = document.querySelector('main input[type="checkbox"]');
  const caption = document.createRange();
  caption.selectNodeContents([...box.closest('label').childNodes].find((node) => node.nodeType === Node.TEXT_NODE));
  return { search: rect(search), label: rect(caption), box: rect(box), checked: box.checked };
}

/** The number field's value and whether the engine holds text it cannot read as a number. */
export function numberState(key) {
  const field = document.querySelector(`[data-look="${key}"]`);
  return { value: field.value, badInput: field.validity.badInput };
}

// --- pixels of a decoded screenshot ---

const hex = ([r, g, b]) => `#${[r, g, b].map((channel) => channel.toString(16).padStart(2, '0')).join('')}`;
const brightness = ([r, g, b]) => Math.max(r, g, b);

/** The brightest pixel of a box, `inset` pixels inside its edges. */
export function brightest(image, { left, top, right, bottom }, inset = 0) {
  let best = [0, 0, 0];
  for (let y = Math.ceil(top + inset); y < Math.floor(bottom - inset); y++) {
    for (let x = Math.ceil(left + inset); x < Math.floor(right - inset); x++) {
      const pixel = image.at(x, y);
      if (brightness(pixel) > brightness(best)) best = pixel;
    }
  }
  return best;
}

/**
 * What fills a drawn box: "dark" (the page's inset background), "gold" (a ticked box), or the
 * colour found. A field is read along a line 4 px under its top border, clear of its text and,
 * over its left half, of a number field's step buttons.
 */
export function fill(image, box) {
  const { left, top, right } = box.rect;
  const size = right - left;
  // Fractions of a check box's side: its middle when unticked, near its lower right corner (which
  // the tick misses) when ticked.
  const [from, to] = box.checked ? [0.7, 0.85] : [0.4, 0.6];
  const area =
    box.kind === 'field'
      ? { left: left + 4, right: left + size / 2, top: top + 4, bottom: top + 5 }
      : { left: left + from * size, right: left + to * size, top: top + from * size, bottom: top + to * size };
  const sample = brightest(image, area);
  const [r, g, b] = sample;
  if (brightness(sample) <= 0x30) return 'dark';
  if (r >= 0xa0 && g >= 0x80 && b <= 0x70) return 'gold';
  return hex(sample);
}

/**
 * An empty field's placeholder against its label: "faint" when its brightest pixel is no brighter
 * than the label's and no brighter than --text-muted (#555570; both engines draw it exactly).
 */
export function placeholderAgainstLabel(image, box) {
  const placeholder = brightest(image, box.rect, 3);
  const label = brightest(image, box.label);
  if (brightness(placeholder) <= 0x20 || brightness(label) <= 0x20) return 'nothing drawn';
  const faint = brightness(placeholder) <= Math.min(brightness(label), 0x72);
  return faint ? 'faint' : `placeholder ${hex(placeholder)}, label ${hex(label)}`;
}
