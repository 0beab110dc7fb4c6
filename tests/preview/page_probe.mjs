// Opens a preview page written by ovrel-convert --preview NAME.html in
// headless Chromium (Debian's chromium, driven by playwright-core) with the
// network off and every request outside the page's folder refused, and
// checks what a person would see:
//   - no request leaves the folder, no console error, no page error;
//   - the page gets ready and shows the cache: enough pixels of the mesh's
//     front colour (or, for --points, lit points) on the background;
//   - it moves: sample 0 and the middle sample differ on screen, and playing
//     advances the sample;
//   - the slider reaches the last sample written and names its frame.
// Screenshots go to --shots DIR (sample-first.png, sample-middle.png, and
// page.png of the whole page at the middle sample) for a
// person to look at. Exit 0 when every check holds, 1 otherwise.
//
// usage: node page_probe.mjs --modules NODE_MODULES --chromium PATH --shots DIR
//                            [--points] [--last-frame F] [--expect-back] PAGE.html
import { mkdirSync, writeFileSync, realpathSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { createRequire } from 'node:module';

const args = process.argv.slice(2);
const option = (name) => {
  const at = args.indexOf(name);
  if (at < 0) return undefined;
  const value = args[at + 1];
  args.splice(at, 2);
  return value;
};
const flag = (name) => {
  const at = args.indexOf(name);
  if (at < 0) return false;
  args.splice(at, 1);
  return true;
};
const modules = option('--modules');
const chromiumPath = option('--chromium');
const shots = option('--shots');
const lastFrame = option('--last-frame');
const points = flag('--points');
const expectBack = flag('--expect-back');
const pagePath = args[0];
if (!modules || !chromiumPath || !shots || !pagePath) {
  console.error('usage: node page_probe.mjs --modules DIR --chromium PATH --shots DIR [--points] PAGE.html');
  process.exit(2);
}
const require = createRequire(join(modules, 'noop.js'));
const { chromium } = require('playwright-core');

const failures = [];
const fail = (text) => failures.push(text);
const folder = realpathSync(dirname(resolve(pagePath)));
const pageUrl = pathToFileURL(realpathSync(resolve(pagePath))).href;

const chromeArgs = ['--use-angle=swiftshader', '--enable-unsafe-swiftshader', '--ignore-gpu-blocklist'];
if (process.geteuid && process.geteuid() === 0) chromeArgs.push('--no-sandbox');
const browser = await chromium.launch({ executablePath: chromiumPath, headless: true, args: chromeArgs });
try {
  const context = await browser.newContext({ viewport: { width: 960, height: 640 }, offline: true });
  const refused = [];
  await context.route('**/*', (route) => {
    const url = route.request().url();
    let inside = false;
    if (url.startsWith('file:')) {
      const path = fileURLToPath(url);
      inside = path === folder || path.startsWith(folder + '/');
    }
    if (inside) return route.continue();
    refused.push(url);
    return route.abort('blockedbyclient');
  });
  const page = await context.newPage();
  const errors = [];
  page.on('console', (message) => {
    if (message.type() === 'error') errors.push('console: ' + message.text());
  });
  page.on('pageerror', (error) => errors.push('page error: ' + error.message));
  page.on('requestfailed', (request) => {
    if (!refused.includes(request.url())) errors.push('request failed: ' + request.url());
  });

  await page.goto(pageUrl, { waitUntil: 'load' });
  await page.waitForFunction(() => document.body.dataset.state === 'ready', null, { timeout: 30000 });
  const count = await page.evaluate(() => window.ovrelPreview.count);
  if (!(count >= 2)) fail(`the page shows ${count} samples, at least 2 expected`);

  // Playing advances the sample.
  const before = await page.evaluate(() => { window.ovrelPreview.show(0); window.ovrelPreview.play(); return window.ovrelPreview.sample; });
  await page.waitForTimeout(700);
  const after = await page.evaluate(() => window.ovrelPreview.sample);
  if (after === before) fail(`playing for 0.7 s left the page at sample ${before}`);
  // The play button pauses it.
  await page.click('#play');
  if (await page.evaluate(() => window.ovrelPreview.playing)) fail('the Pause button did not pause');

  const frames = async () => page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
  const shoot = async (sample, name) => {
    await page.evaluate((k) => window.ovrelPreview.show(k), sample);
    await frames();
    const png = await page.locator('#view').screenshot();
    writeFileSync(join(shots, name), png);
    return png;
  };
  mkdirSync(shots, { recursive: true });
  const first = await shoot(0, 'sample-first.png');
  const middle = await shoot(Math.floor(count / 2), 'sample-middle.png');
  // The whole page as a person sees it, controls included.
  writeFileSync(join(shots, 'page.png'), await page.screenshot());

  // The slider reaches the last sample and names its frame.
  await page.evaluate((k) => window.ovrelPreview.show(k), count - 1);
  const text = await page.textContent('#frame');
  const sliderValue = await page.inputValue('#slider');
  if (Number(sliderValue) !== count - 1) fail(`the slider reads ${sliderValue} at the last sample ${count - 1}`);
  if (lastFrame !== undefined && !text.startsWith(`frame ${lastFrame} `)) {
    fail(`the last sample reads "${text}", frame ${lastFrame} expected`);
  }

  // The screenshots as pixels, decoded by the browser itself (offline).
  const analyse = await context.newPage();
  const measure = await analyse.evaluate(async ([a, b]) => {
    const decode = async (base64) => {
      const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
      const bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
      const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
      const context = canvas.getContext('2d');
      context.drawImage(bitmap, 0, 0);
      return context.getImageData(0, 0, bitmap.width, bitmap.height);
    };
    const one = await decode(a);
    const two = await decode(b);
    const classify = (image) => {
      let front = 0, back = 0, lit = 0;
      for (let i = 0; i < image.data.length; i += 4) {
        const [r, g, bl] = [image.data[i], image.data[i + 1], image.data[i + 2]];
        // Front faces: grey-blue, blue above red; back faces: red well above blue.
        if (bl > 70 && bl >= r && bl - r < 90 && g > 60 && Math.abs(g - bl) < 60) front++;
        if (r > 90 && r > bl * 1.8 && r > g * 1.5) back++;
        if (r + g + bl > 330) lit++;
      }
      return { front, back, lit, pixels: image.data.length / 4 };
    };
    let changed = 0;
    for (let i = 0; i < one.data.length; i += 4) {
      const d = Math.abs(one.data[i] - two.data[i]) + Math.abs(one.data[i + 1] - two.data[i + 1]) +
                Math.abs(one.data[i + 2] - two.data[i + 2]);
      if (d > 48) changed++;
    }
    return { first: classify(one), middle: classify(two), changed };
  }, [first.toString('base64'), middle.toString('base64')]);
  console.log(JSON.stringify({ count, before, after, lastText: text, refused, errors, measure }));

  const share = (n) => n / measure.first.pixels;
  if (points) {
    if (share(measure.first.lit) < 0.0005) fail(`the points are not drawn: ${measure.first.lit} lit pixels`);
  } else {
    const drawn = measure.first.front + measure.first.back;
    if (share(drawn) < 0.02) fail(`the mesh is not drawn: ${drawn} pixels of its front or back faces`);
    if (expectBack && share(measure.first.back) < 0.01) fail(`back faces expected, ${measure.first.back} red pixels`);
    if (!expectBack && measure.first.back > measure.first.front) {
      fail(`more back faces (${measure.first.back}) than front faces (${measure.first.front})`);
    }
  }
  if (share(measure.changed) < 0.003) fail(`sample 0 and the middle sample look the same (${measure.changed} pixels differ)`);
  if (refused.length !== 0) fail('the page asked for something outside its folder: ' + refused.join(', '));
  for (const error of errors) fail(error);
} finally {
  await browser.close();
}
if (failures.length !== 0) {
  for (const text of failures) console.error('FAIL: ' + text);
  process.exit(1);
}
console.log('ok: the page draws the cache offline and it moves');
