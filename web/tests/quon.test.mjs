// quon.test.mjs: Quon's page in headless chromium: its first frame against
// the desktop program's first frame, and its keys and mouse.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { dirname, basename } from 'node:path';
import { serve, launch, site } from './browser.mjs';
const native = process.env.QUON_NATIVE_FRAME; // the desktop's first frame, 500 x 500 PNG

let server, browser;

before(async () => {
  const roots = { '/': site };
  if (native) roots['/native/'] = dirname(native);
  server = await serve(roots);
  browser = await launch();
});

after(async () => {
  await browser?.close();
  await server?.close();
});

async function openQuon() {
  const page = await browser.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  await page.goto(server.url + 'quon.html');
  await page.waitForFunction(() => Number(document.body.dataset.frames) >= 3, { timeout: 30000 });
  page.errors = errors;
  return page;
}

// Compares the page's canvas with an image of the same size: how many
// pixels differ by more than threshold in some channel.
async function differing(page, imageUrl, threshold) {
  return page.evaluate(
    async (url, limit) => {
      const canvas = document.getElementById('canvas');
      const pixels = (source) => {
        const copy = document.createElement('canvas');
        copy.width = canvas.width;
        copy.height = canvas.height;
        const context = copy.getContext('2d');
        context.drawImage(source, 0, 0);
        return context.getImageData(0, 0, copy.width, copy.height).data;
      };
      const image = new Image();
      image.src = url;
      await image.decode();
      const [a, b] = [pixels(canvas), pixels(image)];
      let n = 0;
      for (let i = 0; i < a.length; i += 4)
        if (Math.max(Math.abs(a[i] - b[i]), Math.abs(a[i + 1] - b[i + 1]), Math.abs(a[i + 2] - b[i + 2])) > limit) n++;
      return { differing: n, total: a.length / 4, width: image.width, height: image.height };
    },
    imageUrl,
    threshold,
  );
}

async function snapshot(page) {
  return page.$eval('#canvas', (canvas) => canvas.toDataURL('image/png'));
}

// Different rasterisers (llvmpipe, swiftshader) differ along the edges of
// the shapes, and the lamps take other random colours: up to 1 % of the
// pixels may differ by more than 64 in a channel.
test('the first frame is the desktop first frame, within the rasterisers\' difference', { skip: !native && 'QUON_NATIVE_FRAME not set' }, async () => {
  const page = await openQuon();
  const result = await differing(page, '/native/' + basename(native), 64);
  assert.equal(result.width, 500);
  assert.equal(result.height, 500);
  assert.ok(result.differing <= 0.01 * result.total, `${result.differing} of ${result.total} pixels differ`);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('keys and the mouse change the frame as on the desktop', async () => {
  const page = await openQuon();
  const framesDrawn = async () => Number(await page.$eval('body', (body) => body.dataset.frames));
  const settle = async () => {
    const start = await framesDrawn();
    await page.waitForFunction((n) => Number(document.body.dataset.frames) >= n + 3, {}, start);
  };
  const first = await snapshot(page);
  const changes = async (url, threshold = 64) => (await differing(page, url, threshold)).differing;

  await page.keyboard.press('2'); // wire-frame drawing
  await settle();
  const wire = await snapshot(page);
  assert.ok((await changes(first)) > 20000, 'wire frame');

  await page.keyboard.press('1');
  await settle();
  assert.ok((await changes(first)) < 0.03 * 250000, 'solid again');

  // Left drag rotates the view.
  const box = await (await page.$('#canvas')).boundingBox();
  await page.mouse.move(box.x + 250, box.y + 250);
  await page.mouse.down();
  await page.mouse.move(box.x + 250, box.y + 400, { steps: 10 });
  await page.mouse.up();
  await settle();
  assert.ok((await changes(first)) > 20000, 'rotated view');

  // Right drag upward zooms in.
  await page.mouse.move(box.x + 250, box.y + 300);
  await page.mouse.down({ button: 'right' });
  await page.mouse.move(box.x + 250, box.y + 100, { steps: 10 });
  await page.mouse.up({ button: 'right' });
  await settle();
  assert.ok((await changes(first)) > 20000, 'zoomed in');

  // The middle button brings the starting view back.
  await page.mouse.click(box.x + 250, box.y + 250, { button: 'middle' });
  await settle();
  assert.ok((await changes(first)) < 0.03 * 250000, 'starting view');
  assert.notEqual(wire, first);

  // "w" starts the clock: the sky turns from grey (191) to day's (229, 204, 204).
  await page.keyboard.press('w');
  await settle();
  assert.ok((await changes(first, 20)) > 50000, 'the clock runs');
  assert.deepEqual(page.errors, []);
  await page.close();
});
