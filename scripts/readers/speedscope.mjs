// Opens files in speedscope's own page, as its command-line opener does
// (the page loads a script that hands it the file), in a headless Chromium
// (chromium.mjs), and reports what the page imported and what it said while
// importing.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {createRequire} from 'node:module';

const require = createRequire(import.meta.url);
const releaseDir = path.join(path.dirname(require.resolve('speedscope/package.json')), 'dist', 'release');

// The page keeps what it imported inside its components. The hook below
// stores the imported group where the check can read it; it changes nothing
// of how the page imports or shows the file.
const loaderPattern =
    /window\.speedscope=\{loadFileFromBase64:\((\w+),(\w+)\)=>\{this\.loadProfile\(\(\)=>(\w+)\(\1,\2\)\)\}\}/;

function preparePage(workDir) {
  const pageDir = path.join(workDir, 'speedscope');
  fs.cpSync(releaseDir, pageDir, {recursive: true});
  const bundle = fs.readdirSync(pageDir).find(name => /^speedscope-.*\.js$/.test(name));
  if (!bundle) throw new Error(`no speedscope bundle in ${releaseDir}`);
  const bundlePath = path.join(pageDir, bundle);
  const source = fs.readFileSync(bundlePath, 'utf8');
  if (!loaderPattern.test(source)) {
    throw new Error(`speedscope ${bundle}: its file loader is not where this check looks for it`);
  }
  fs.writeFileSync(bundlePath, source.replace(loaderPattern, (_, name, data, load) =>
      `window.speedscope={loadFileFromBase64:(${name},${data})=>{this.loadProfile(async()=>{` +
      `const group=await ${load}(${name},${data});window.readersCheck={group};return group})}}`));
  return path.join(pageDir, 'index.html');
}

// What the page holds once it has imported a file: each profile's name,
// unit, total, and its heaviest frames by self weight (what the sandwich
// view lists first).
function describeGroup() {
  const group = window.readersCheck && window.readersCheck.group;
  if (!group) return null;
  return {
    name: group.name,
    indexToView: group.indexToView,
    profiles: group.profiles.map(profile => {
      const frames = [];
      profile.forEachFrame(frame => {
        frames.push({name: frame.name, self: frame.getSelfWeight(), total: frame.getTotalWeight()});
      });
      frames.sort((a, b) => b.self - a.self || b.total - a.total);
      return {
        name: profile.getName(),
        unit: profile.getWeightUnit(),
        total: profile.getTotalWeight(),
        frameCount: frames.length,
        allFrameNames: frames.map(frame => frame.name),
        topFrames: frames.slice(0, 8),
      };
    }),
  };
}

export class Speedscope {
  static open(browser) {
    const workDir = fs.mkdtempSync(path.join(os.tmpdir(), 'readers-speedscope-'));
    return new Speedscope(browser, workDir, preparePage(workDir));
  }

  constructor(browser, workDir, indexPath) {
    this.browser = browser;
    this.workDir = workDir;
    this.indexPath = indexPath;
  }

  close() {
    fs.rmSync(this.workDir, {recursive: true, force: true});
  }

  // Imports one file; `screenshot`, when given, receives a PNG of the view
  // the page opens on.
  async import(file, screenshot) {
    const loader = path.join(this.workDir, `load-${path.basename(file)}-${Date.now()}.js`);
    const data = fs.readFileSync(file).toString('base64');
    fs.writeFileSync(
        loader, `speedscope.loadFileFromBase64(${JSON.stringify(path.basename(file))}, '${data}')`);
    const page = await this.browser.newPage({viewport: {width: 1400, height: 800}});
    const said = {warnings: [], errors: [], alerts: [], browserMessages: []};
    const pageUrl = `file://${path.dirname(this.indexPath)}`;
    page.on('console', message => {
      const kind = message.type();
      if (kind !== 'warning' && kind !== 'error') return;
      // The browser's own notes: its GL driver's on a screenshot's read of
      // the canvas (left out), and any from no script of the page.
      if (/^\[\.WebGL-\w+\]GL Driver Message/.test(message.text())) return;
      if (!message.location().url.startsWith(pageUrl)) {
        said.browserMessages.push(`${kind}: ${message.text()}`);
      } else {
        (kind === 'warning' ? said.warnings : said.errors).push(message.text());
      }
    });
    page.on('pageerror', error => said.errors.push(String(error)));
    page.on('dialog', async dialog => {
      said.alerts.push(dialog.message());
      await dialog.dismiss();
    });
    try {
      await page.goto(`file://${this.indexPath}#localProfilePath=${loader}`);
      // Done when the group is imported, when the page has put up an alert
      // or an error, or when nothing came of it.
      const alerted = new Promise(resolve => page.once('dialog', resolve));
      await Promise.race([
        alerted,
        page.waitForFunction(
            () => window.readersCheck || document.body.innerText.includes('Something went wrong'),
            null, {timeout: 60000}),
      ]).catch(() => {});
      const group = await page.evaluate(describeGroup);
      if (group && screenshot) {
        await page.waitForTimeout(300);  // the first frame of the flame chart
        await page.screenshot({path: screenshot});
      }
      return {...said, group};
    } finally {
      await page.close();
      fs.rmSync(loader, {force: true});
    }
  }
}
