// Loads a trace into the DevTools Performance panel that Chromium itself
// ships (its devtools:// page, opened as a page of its own), through the
// panel's "Load trace" button as a user would, opens the first tracks and
// then its Bottom-up, Call tree and Summary views. Reports what the panel said while loading
// and drawing: uncaught errors and console errors and warnings.
const panelUrl = 'devtools://devtools/bundled/devtools_app.html?panel=timeline';

// The panel's own notes that say nothing of the trace.
const unrelated = [
  /^Autofocus processing was blocked/,
];

export class DevToolsPanel {
  constructor(browser) {
    this.browser = browser;
  }

  // `screenshot`, when given, receives a PNG of the panel with the first
  // tracks opened.
  async load(file, screenshot) {
    const page = await this.browser.newPage({viewport: {width: 1400, height: 900}});
    const said = {errors: [], warnings: []};
    page.on('pageerror', error => said.errors.push(`uncaught ${firstLines(error.stack || error)}`));
    page.on('console', message => {
      const kind = message.type();
      if (kind !== 'error' && kind !== 'warning') return;
      if (unrelated.some(pattern => pattern.test(message.text()))) return;
      (kind === 'error' ? said.errors : said.warnings).push(firstLines(message.text()));
    });
    try {
      await page.goto(panelUrl);
      const chooser = page.waitForEvent('filechooser');
      await page.getByRole('button', {name: /^Load (trace|profile)/}).click();
      await (await chooser).setFiles(file);
      // A trace it can read replaces the landing page with its views; one
      // it can't leaves the landing page and an error.
      const viewTab = name => page.getByRole('tab', {name, exact: true});
      const loaded = await viewTab('Bottom-up').waitFor({timeout: 30000})
          .then(() => true, () => false);
      said.loaded = loaded;
      if (loaded) {
        // The keyboard-shortcuts card the panel opens on a first trace
        // takes every click until it is closed.
        const card = page.locator('devtools-shortcut-dialog dialog[open]');
        if (await card.waitFor({timeout: 3000}).then(() => true, () => false)) {
          await card.getByRole('button', {name: /close/i}).first().click();
          await card.waitFor({state: 'detached', timeout: 3000}).catch(() => {});
        }
        // As a user would: open the tracks (a click there also selects
        // what it lands on), then each view of the selection.
        await openFirstTracks(page);
        for (const view of ['Bottom-up', 'Call tree', 'Summary']) {
          await viewTab(view).click();
          await page.waitForTimeout(300);
        }
      }
      if (screenshot) await page.screenshot({path: screenshot});
      return said;
    } finally {
      await page.close();
    }
  }
}

function firstLines(text) {
  return String(text).split('\n').slice(0, 3).join(' | ');
}

// The flame chart is a canvas: the process group's and the tracks' headers
// are opened by clicks at the places the panel draws them.
async function openFirstTracks(page) {
  const group = {x: 245, y: 128};
  const firstTrack = 147;
  const trackHeight = 20.7;
  await page.mouse.click(group.x, group.y);
  await page.waitForTimeout(500);
  for (let i = 5; i >= 0; i--) {
    await page.mouse.click(260, firstTrack + i * trackHeight);
    await page.waitForTimeout(200);
  }
  await page.mouse.move(100, 850);  // off the chart: no tooltip
  await page.waitForTimeout(500);
}
