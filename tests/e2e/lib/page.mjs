// Small readers of what the page shows, by the texts a person sees.
import assert from 'node:assert/strict';

/** The value beside a row label in the given card, e.g. rowValue(page, 'Service Status', 'PID'). */
export function rowValue(page, cardTitle, label) {
  return page
    .locator('section', { has: page.locator('h3', { hasText: cardTitle }) })
    .locator('div', { has: page.locator(`span:text-is("${label}")`) })
    .last()
    .locator('span')
    .nth(1);
}

/** The three figures of a card's figure row, as shown. */
export async function figures(page, cardTitle) {
  const card = page.locator('section', { has: page.locator('h3', { hasText: cardTitle }) });
  return card.locator('span[style*="font-size: 28px"]').allTextContents();
}

export async function waitForText(page, text, timeout = 10_000) {
  await page.getByText(text, { exact: true }).first().waitFor({ state: 'visible', timeout });
}

/** Waits until `read` yields a value that `accept` takes; answers it. */
export async function eventually(read, accept, { timeout = 10_000, what = 'condition' } = {}) {
  const deadline = Date.now() + timeout;
  let last;
  for (;;) {
    last = await read();
    if (accept(last)) return last;
    if (Date.now() > deadline) assert.fail(`${what} not reached in ${timeout} ms; last value: ${JSON.stringify(last)}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

/** Calls a command through the page's own bridge; answers {ok} or {error}. */
export function pageInvoke(page, cmd, args = {}) {
  return page.evaluate(
    ([name, callArgs]) =>
      window.__TESSIVANE__.invoke(name, callArgs).then(
        (ok) => ({ ok }),
        (error) => ({ error: String(error) }),
      ),
    [cmd, args],
  );
}

/** The named computed style properties of the first element `locator` finds, e.g. ['font-size', 'opacity']. */
export function computedStyle(locator, properties) {
  return locator.first().evaluate(
    (element, names) => Object.fromEntries(names.map((name) => [name, getComputedStyle(element).getPropertyValue(name)])),
    properties,
  );
}

/** The border box of the first element `locator` finds: {top, bottom, left, right}, in CSS pixels. */
export function box(locator) {
  return locator.first().evaluate((element) => {
    const { top, bottom, left, right } = element.getBoundingClientRect();
    return { top, bottom, left, right };
  });
}
