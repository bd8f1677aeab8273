// viewer.test.mjs: the viewer page in headless chromium: files chosen
// through the real file input or named by ?model=, read by the WebAssembly
// library, drawn with WebGL and checked by their pixels and #status.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, writeFile, rm } from 'node:fs/promises';
import { join } from 'node:path';
import { execFileSync } from 'node:child_process';
import { serve, start, fixtureFolder, canvasColours, near, png, root, site, tool, GREEN, YELLOW, SQUARE } from './browser.mjs';

// Small models, each showing one thing; the squares fill the view's middle.
const FIXTURES = {
  'textured.obj': 'mtllib textured.mtl\n' + SQUARE + 'vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nusemtl checked\nf 1/1 2/2 3/3 4/4\n',
  'textured.mtl': 'newmtl checked\nKd 1 1 1\nmap_Kd images/two colours.png\n',
  'images/two colours.png': png([0, 1, 2, 3].map((y) => Array(4).fill(y < 2 ? GREEN : YELLOW))),
  'pertriangle.obj': 'mtllib two.mtl\n' + SQUARE + 'usemtl red\nf 1 2 4\nusemtl blue\nf 2 3 4\n',
  // A low pyramid: its four sides meet at less than 90 degrees, so smooth
  // normals blend across them where flat ones do not.
  'pyramid.obj': 'v -1 -1 0\nv 1 -1 0\nv 1 1 0\nv -1 1 0\nv 0 0 0.5\nf 1 2 5\nf 2 3 5\nf 3 4 5\nf 4 1 5\n',
  'colours.obj': 'v -1 -1 0 0 1 0\nv 1 -1 0 0 1 0\nv 1 1 0 0 1 0\nv -1 1 0 1 0 1\nf 1 2 3\nf 1 3 4\n',
  'two.obj': 'mtllib two.mtl\nv -1 -1 0\nv 1 -1 0\nv 1 1 0\nv -1 1 0\ng left\nusemtl red\nf 1 2 4\ng right\nusemtl blue\nf 2 3 4\n',
  'two.mtl': 'newmtl red\nKd 1 0 0\nnewmtl blue\nKd 0 0 1\n',
  'corrupt.obj': 'v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 9\n',
  'nolibrary.obj': 'mtllib missing.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n',
  // Normals of the file that point along the square, up from it, or given
  // at some corners only.
  'sideways.obj': SQUARE + 'vn 1 0 0\nf 1//1 2//1 3//1 4//1\n',
  'upright.obj': SQUARE + 'vn 0 0 1\nf 1//1 2//1 3//1 4//1\n',
  'partial.obj': SQUARE + 'vn 1 0 0\nf 1//1 2//1 3\nf 1//1 3//1 4//1\n',
  'green.png': png([[GREEN]]),
  // Normals tilted toward +u, as a normal map stores them (bluish), and
  // heights: flat grey, or rising along u.
  'tilted.png': png([0, 1].map(() => Array(2).fill([180, 128, 230]))),
  'grey.png': png([0, 1].map(() => Array(2).fill([128, 128, 128]))),
  'ramp.png': png([Array.from({ length: 16 }, (_, u) => Array(3).fill(16 * u))]),
  // Left half transparent, right half opaque, as map_d reads it.
  'halves.png': png([[[0, 0, 0], [0, 0, 0], [255, 255, 255], [255, 255, 255]]]),
  // Two green columns of eight, then yellow ones.
  'columns.png': png([Array.from({ length: 8 }, (_, u) => (u < 2 ? GREEN : YELLOW))]),
  // A red triangle, a green polyline of two segments along its left and
  // top, and two blue points at its right.
  'elements.obj':
    'mtllib elements.mtl\nv -1 -1 0\nv 1 -1 0\nv 0 0.5 0\nv -1.5 -1 0\nv -1.5 1 0\nv 1.5 1 0\nv 1.5 -1 0\nv 1.5 0 0\n' +
    'usemtl red\nf 1 2 3\nusemtl green\nl 4 5 6\nusemtl blue\np 7 8\n',
  'elements.mtl': 'newmtl red\nKd 1 0 0\nnewmtl green\nKd 0 1 0\nnewmtl blue\nKd 0 0 1\n',
};

// A square with texture coordinates in one material, for the maps.
const MAPPED = SQUARE + 'vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nvn 0 0 1\nusemtl m\nf 1/1/1 2/2/1 3/3/1 4/4/1\n';

// A sphere of radius 1 with its normals and texture coordinates.
function sphere(material) {
  const lines = [];
  const [rings, sectors] = [24, 48];
  for (let i = 0; i <= rings; i++)
    for (let j = 0; j < sectors; j++) {
      const [a, b] = [(Math.PI * i) / rings, (2 * Math.PI * j) / sectors];
      const p = [Math.sin(a) * Math.cos(b), Math.sin(a) * Math.sin(b), Math.cos(a)].map((c) => c.toFixed(5)).join(' ');
      lines.push(`v ${p}`, `vn ${p}`, `vt ${j / sectors} ${i / rings}`);
    }
  lines.push(`usemtl ${material}`);
  for (let i = 0; i < rings; i++)
    for (let j = 0; j < sectors; j++) {
      const at = (r, s) => r * sectors + (s % sectors) + 1;
      const [a, b, c, d] = [at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1)];
      lines.push('f ' + [a, b, c, d].map((k) => `${k}/${k}/${k}`).join(' '));
    }
  return lines.join('\n') + '\n';
}

// Another origin, as a page would be offered one: it lets any page read
// its files, and keeps what it was asked for.
const ELSEWHERE = {
  'red.mtl': 'newmtl checked\nKd 1 0 0\n',
  'pixel.png': png([[GREEN]]),
};

// A folder as exporters leave one: the model, its library and its
// textures. A model whose library and texture lie in folders beside its
// own; one whose library, above it, has a mistake on its second line.
const FOLDERS = {
  'folder/model/box.obj': FIXTURES['textured.obj'],
  'folder/model/textured.mtl': FIXTURES['textured.mtl'],
  'folder/model/images/two colours.png': FIXTURES['images/two colours.png'],
  'rel/obj/m.obj': 'mtllib ../mtl/m.mtl\n' + SQUARE + 'vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nusemtl red\nf 1/1 2/2 4/4\nusemtl tex\nf 2/2 3/3 4/4\n',
  'rel/mtl/m.mtl': 'newmtl red\nKd 1 0 0\nnewmtl tex\nKd 1 1 1\nmap_Kd ../tex/t.png\n',
  'rel/tex/t.png': png([[GREEN]]),
  'bad/obj/bad.obj': 'mtllib ../../up.mtl\n' + SQUARE + 'f 1 2 3\n',
  'up.mtl': 'newmtl other\nKd 1 x 0\n',
};

let pages, fixtures, server, browser, elsewhereFolder, elsewhere;

before(async () => {
  elsewhereFolder = await fixtureFolder('tarn-elsewhere-', ELSEWHERE);
  elsewhere = await serve({ '/': elsewhereFolder }, { 'Access-Control-Allow-Origin': '*' });
  pages = await start('tarn-web-', { ...FIXTURES, ...FOLDERS }, (folder) => ({
    '/': site,
    '/models/': folder,
    '/data/': join(root, 'data'),
    '/models/moved/': { redirect: elsewhere.url },
  }));
  ({ folder: fixtures, server, browser } = pages);
  // Libraries named by their URL there, or by a path here that redirects
  // there; the one on this site names its texture there.
  await writeFile(
    join(fixtures, 'offsite.obj'),
    `mtllib ${elsewhere.url}red.mtl\nmtllib moved/red.mtl\nmtllib offsite.mtl\n` + SQUARE + 'vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nusemtl checked\nf 1/1 2/2 3/3 4/4\n',
  );
  await writeFile(join(fixtures, 'offsite.mtl'), `newmtl checked\nKd 0 0 1\nmap_Kd ${elsewhere.url}pixel.png\n`);
});

after(async () => {
  await pages?.stop();
  await elsewhere?.close();
  if (elsewhereFolder) await rm(elsewhereFolder, { recursive: true, force: true });
});

async function openPage(query = '') {
  const page = await browser.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  await page.goto(server.url + 'index.html' + query);
  page.errors = errors;
  return page;
}

async function settled(page) {
  await page.waitForFunction(() => ['drawn', 'error'].includes(document.body.dataset.state), { timeout: 30000 });
  return page.$eval('#status', (node) => node.textContent);
}

async function choose(page, ...names) {
  // What the last model left is not taken for the next one's.
  await page.evaluate(() => {
    document.body.dataset.state = 'choosing';
    delete document.body.dataset.textures;
  });
  const input = await page.$('#files');
  await input.uploadFile(...names.map((name) => join(fixtures, name)));
  return settled(page);
}

// What `tarn info` says of a file: positions and triangles.
function toolCounts(path) {
  const text = execFileSync(tool, ['info', path]).toString();
  const count = (word) => Number(text.match(new RegExp(`^${word}\\s+(\\d+)`, 'm'))[1]);
  return `${count('positions')} positions, ${count('triangles')} triangles`;
}

test('materials: each group drawn in its colour, counts as tarn info gives them', async () => {
  const page = await openPage();
  const status = await choose(page, 'two.obj', 'two.mtl');
  assert.equal(status, toolCounts(join(fixtures, 'two.obj')));
  assert.equal(await page.title(), 'two.obj');
  await page.select('#shading', 'solid');
  const colours = await canvasColours(page, '#view');
  assert.ok(near(colours, [255, 0, 0]) > 1000, 'red triangle');
  assert.ok(near(colours, [0, 0, 255]) > 1000, 'blue triangle');

  // A drag turns the model: the picture changes.
  const box = await (await page.$('#view')).boundingBox();
  await page.mouse.move(box.x + 300, box.y + 240);
  await page.mouse.down();
  await page.mouse.move(box.x + 420, box.y + 260, { steps: 5 });
  await page.mouse.up();
  const turned = await canvasColours(page, '#view');
  assert.notEqual(near(turned, [255, 0, 0]), near(colours, [255, 0, 0]));

  // Without material colours both are the same grey.
  await page.click('#materials');
  const plain = await canvasColours(page, '#view');
  assert.equal(near(plain, [255, 0, 0]), 0);
  assert.ok(near(plain, [204, 204, 204]) > 2000);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("drawing modes: tarn's flat and smooth normals, and wire", async () => {
  const page = await openPage('?model=/models/pyramid.obj');
  assert.equal(await settled(page), toolCounts(join(fixtures, 'pyramid.obj')));
  const shades = async () => [...(await canvasColours(page, '#view'))].filter(([, n]) => n > 20).length;
  await page.select('#shading', 'flat');
  const flat = await shades();
  await page.select('#shading', 'smooth');
  const smooth = await shades();
  assert.ok(flat <= 5, `flat: the background and a shade per side (${flat})`);
  assert.ok(smooth > 20, `smooth: shades that blend (${smooth})`);

  await page.select('#shading', 'solid');
  const filled = 640 * 480 - near(await canvasColours(page, '#view'), [255, 255, 255], 0);
  await page.click('#wire');
  const lines = 640 * 480 - near(await canvasColours(page, '#view'), [255, 255, 255], 0);
  assert.ok(lines > 100 && lines < filled / 5, `wire: ${lines} pixels against ${filled} filled`);
  await page.close();
});

test('touch: two fingers spread apart zoom in', async () => {
  const page = await browser.newPage();
  await page.setViewport({ width: 1100, height: 800, hasTouch: true });
  await page.goto(server.url + 'index.html?model=/models/two.obj');
  await settled(page);
  await page.select('#shading', 'solid');
  const red = async () => near(await canvasColours(page, '#view'), [255, 0, 0]);
  const before = await red();
  const box = await (await page.$('#view')).boundingBox();
  const [cx, cy] = [box.x + box.width / 2, box.y + box.height / 2];
  const touch = await page.createCDPSession();
  const fingers = (apart) => [
    { x: cx - apart, y: cy, id: 0 },
    { x: cx + apart, y: cy, id: 1 },
  ];
  await touch.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: fingers(40) });
  for (let apart = 50; apart <= 120; apart += 10)
    await touch.send('Input.dispatchTouchEvent', { type: 'touchMove', touchPoints: fingers(apart) });
  await touch.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
  assert.ok((await red()) > 1.5 * before, `red pixels ${before} before, ${await red()} after`);
  await page.close();
});

test('?model= loads a model of the site with its library, as tarn info counts it', async () => {
  const page = await openPage('?model=/data/data.obj');
  const status = await settled(page);
  assert.equal(status, toolCounts(join(root, 'data/data.obj')));
  assert.equal(await page.title(), 'data.obj');
  const text = await page.$eval('#info', (node) => node.textContent);
  assert.match(text, /paint/);
  assert.ok(near(await canvasColours(page, '#view'), [255, 255, 255], 0) < 640 * 480, 'something drawn');
  await page.close();
});

test('a file the library rejects shows its message and draws nothing', async () => {
  const page = await openPage();
  const status = await choose(page, 'corrupt.obj');
  assert.match(status, /corrupt\.obj:4: .*position 9/);
  assert.equal(await page.$eval('body', (body) => body.dataset.state), 'error');
  assert.equal(near(await canvasColours(page, '#view'), [255, 255, 255], 0), 640 * 480);

  // A good file after it is drawn as usual.
  assert.equal(await choose(page, 'two.obj', 'two.mtl'), '4 positions, 2 triangles');
  await page.close();
});

test("a texture: each material's map_Kd from the chosen files, drawn in its colours", async () => {
  const page = await openPage();
  const status = await choose(page, 'textured.obj', 'textured.mtl', 'images/two colours.png');
  assert.equal(status, toolCounts(join(fixtures, 'textured.obj')));
  await page.waitForFunction(() => document.body.dataset.textures === 'loaded');
  await page.select('#shading', 'solid');
  let colours = await canvasColours(page, '#view');
  assert.ok(near(colours, GREEN) > 1000, 'green half');
  assert.ok(near(colours, YELLOW) > 1000, 'yellow half');
  const text = await page.$eval('#info', (node) => node.textContent);
  assert.match(text, /images\/two colours\.png/);
  // The image's top row at the top of the square, where v is 1.
  const places = await greenAndYellow(page);
  assert.ok(places.greenY < places.yellowY, `green at ${places.greenY}, yellow at ${places.yellowY}`);

  // Without textures: the material's white.
  await page.click('#textures');
  colours = await canvasColours(page, '#view');
  assert.equal(near(colours, GREEN), 0);
  assert.ok(near(colours, [255, 255, 255], 0) > 0.9 * 640 * 480);
  await page.close();
});

test('the texture of a model named by ?model= comes from the same site', async () => {
  const page = await openPage('?model=/models/textured.obj');
  await settled(page);
  await page.waitForFunction(() => document.body.dataset.textures === 'loaded');
  await page.select('#shading', 'solid');
  assert.ok(near(await canvasColours(page, '#view'), GREEN) > 1000);
  await page.close();
});

test('per-triangle materials and vertex colours', async () => {
  const page = await openPage();
  assert.equal(await choose(page, 'pertriangle.obj', 'two.mtl'), toolCounts(join(fixtures, 'pertriangle.obj')));
  await page.select('#shading', 'solid');
  let colours = await canvasColours(page, '#view');
  assert.ok(near(colours, [255, 0, 0]) > 1000 && near(colours, [0, 0, 255]) > 1000, [...colours].join(' '));

  assert.equal(await choose(page, 'colours.obj'), toolCounts(join(fixtures, 'colours.obj')));
  colours = await canvasColours(page, '#view');
  assert.ok(near(colours, GREEN) > 1000, 'the green triangle');
  await page.click('#colors');
  colours = await canvasColours(page, '#view');
  assert.equal(near(colours, GREEN), 0, 'vertex colours off');
  await page.close();
});

test('a folder chosen whole: the model with its library and textures', async () => {
  const page = await openPage();
  const input = await page.$('#folder');
  await input.uploadFile(join(fixtures, 'folder/model'));
  const status = await settled(page);
  assert.equal(status, '4 positions, 2 triangles');
  assert.equal(await page.title(), 'box.obj');
  await page.waitForFunction(() => document.body.dataset.textures === 'loaded');
  await page.select('#shading', 'solid');
  assert.ok(near(await canvasColours(page, '#view'), YELLOW) > 1000);
  await page.close();
});

test('files dropped on the page are read as chosen ones', async () => {
  const page = await openPage();
  await page.evaluate(async () => {
    const transfer = new DataTransfer();
    for (const name of ['pertriangle.obj', 'two.mtl']) {
      const text = await (await fetch('/models/' + name)).text();
      transfer.items.add(new File([text], name));
    }
    document.getElementById('view').dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true }));
  });
  assert.equal(await settled(page), '4 positions, 2 triangles');
  assert.equal(await page.title(), 'pertriangle.obj');
  await page.close();
});

test('a missing material library: the model is drawn, with the warning', async () => {
  const page = await openPage();
  const status = await choose(page, 'nolibrary.obj');
  const [counts, ...warnings] = status.split('\n');
  assert.equal(counts, '3 positions, 1 triangles');
  assert.equal(warnings.length, 1);
  assert.match(warnings[0], /missing\.mtl/);
  assert.ok(near(await canvasColours(page, '#view'), [255, 255, 255], 0) < 640 * 480);
  await page.close();
});

test('a large file: the bar follows the reading, every few MiB, before the counts show', async () => {
  const rows = [];
  for (let i = 0; i < 4000; i++) rows.push(`v ${i} 0.5 0.25\nv ${i} 1.5 0.25\nv ${i} 0.5 1.25\nf -3 -2 -1\n`);
  const block = rows.join('');
  const large = block.repeat(Math.ceil((20 << 20) / block.length));
  await writeFile(join(fixtures, 'large.obj'), large);
  const page = await openPage();
  await page.evaluate(() => {
    window.readings = [];
    const bar = document.getElementById('progress');
    new window.MutationObserver(() => {
      const status = document.getElementById('status').textContent;
      if (status === 'reading large.obj' && bar.hasAttribute('value')) window.readings.push([bar.value, bar.max]);
    }).observe(document.body, { subtree: true, attributes: true, childList: true, characterData: true });
  });
  const status = await choose(page, 'large.obj');
  assert.equal(status, toolCounts(join(fixtures, 'large.obj')));
  const readings = (await page.evaluate(() => window.readings)).filter(([value], i, all) => i === 0 || value !== all[i - 1][0]);
  assert.ok(readings.length >= 3, JSON.stringify(readings));
  for (let i = 0; i < readings.length; i++) {
    assert.equal(readings[i][1], large.length);
    if (i) assert.ok(readings[i][0] > readings[i - 1][0], JSON.stringify(readings));
  }
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('libraries and textures come from the model\'s site only: the others are named, never fetched', async () => {
  const page = await openPage('?model=/models/offsite.obj');
  const [counts, ...warnings] = (await settled(page)).split('\n');
  assert.equal(counts, '4 positions, 2 triangles');
  await page.waitForFunction(() => document.body.dataset.textures === 'loaded');
  assert.deepEqual(elsewhere.requests, []);
  const refused = (name) => `${name}: not fetched, as libraries and textures are loaded from this site only`;
  const status = await page.$eval('#status', (node) => node.textContent);
  assert.ok(status.includes(refused(elsewhere.url + 'red.mtl')), status);
  assert.ok(status.includes(refused(elsewhere.url + 'pixel.png')), status);
  // The redirected library is as missing as any: the reader counts it with
  // the one from elsewhere.
  assert.ok(warnings.some((line) => line.includes("can't open 2 material libraries")), status);
  // The material of this site's library, without the texture from elsewhere.
  await page.select('#shading', 'solid');
  const colours = await canvasColours(page, '#view');
  assert.ok(near(colours, [0, 0, 255]) > 1000, 'blue, from offsite.mtl');
  assert.equal(near(colours, [255, 0, 0]) + near(colours, GREEN), 0);
  assert.deepEqual(page.errors, []);
  await page.close();
});

// A square of n x n positions in two triangles per cell.
async function writeGrid(name, n) {
  const lines = [];
  for (let y = 0; y < n; y++) for (let x = 0; x < n; x++) lines.push(`v ${x} ${y} 0`);
  for (let y = 0; y + 1 < n; y++)
    for (let x = 0; x + 1 < n; x++) {
      const a = y * n + x + 1;
      lines.push(`f ${a} ${a + 1} ${a + n}`, `f ${a + 1} ${a + n + 1} ${a + n}`);
    }
  await writeFile(join(fixtures, name), lines.join('\n') + '\n');
}

test('a model too large for the memory the page can have is refused before it is laid out', async () => {
  // About 115 000 triangles: some 25 MiB to lay out, against 16 MiB.
  await writeGrid('grid.obj', 240);
  const page = await browser.newPage();
  await page.evaluateOnNewDocument(() => Object.defineProperty(Navigator.prototype, 'deviceMemory', { get: () => 1 / 64 }));
  await page.goto(server.url + 'index.html');
  const status = await choose(page, 'grid.obj');
  assert.match(status, /^Not enough memory to draw grid\.obj: it needs about (\d+) MiB, the page can have 16 MiB$/);
  assert.ok(Number(status.match(/about (\d+)/)[1]) > 16, status);
  assert.equal(await page.$eval('body', (body) => body.dataset.state), 'error');
  assert.equal(near(await canvasColours(page, '#view'), [255, 255, 255], 0), 640 * 480);

  // A model that fits is drawn after it.
  assert.equal(await choose(page, 'two.obj', 'two.mtl'), '4 positions, 2 triangles');
  await page.close();
});

test('a model laid out past the first 2 GiB of the module is drawn whole', async () => {
  await writeGrid('high.obj', 240);
  const page = await openPage();
  await choose(page, 'two.obj', 'two.mtl');
  // The module's memory taken up to past 2 GiB: what comes next lies above.
  const [worker] = page.workers();
  await worker.evaluate('while (tarn.HEAPU8.length < 2 ** 31 + 2 ** 26) tarn._malloc(2 ** 26);');
  assert.equal(await choose(page, 'high.obj'), toolCounts(join(fixtures, 'high.obj')));
  assert.match(await page.$eval('#info', (node) => node.textContent), /default/);
  await page.select('#shading', 'solid');
  assert.ok(near(await canvasColours(page, '#view'), [204, 204, 204]) > 10000, 'the grey square');
  assert.deepEqual(page.errors, []);
  await page.close();
});

// Green and yellow pixels of the view: how many, where on average, and how
// often a row turns from one to the other.
function greenAndYellow(page) {
  return page.$eval('#view', (canvas) => {
    const copy = document.createElement('canvas');
    [copy.width, copy.height] = [canvas.width, canvas.height];
    const context = copy.getContext('2d');
    context.drawImage(canvas, 0, 0);
    const data = context.getImageData(0, 0, copy.width, copy.height).data;
    const out = { green: 0, greenX: 0, greenY: 0, yellow: 0, yellowY: 0, turns: 0 };
    for (let y = 0; y < copy.height; y++) {
      let last = null;
      for (let x = 0; x < copy.width; x++) {
        const [r, g, b] = data.subarray(4 * (y * copy.width + x), 4 * (y * copy.width + x) + 3);
        const kind = g > 200 && b < 60 ? (r < 60 ? 'green' : r > 195 ? 'yellow' : null) : null;
        if (!kind) continue;
        out[kind]++;
        out[kind + 'Y'] += y;
        if (kind === 'green') out.greenX += x;
        if (last && last !== kind) out.turns++;
        last = kind;
      }
    }
    out.greenX /= out.green;
    out.greenY /= out.green;
    out.yellowY /= out.yellow;
    return out;
  });
}

// The commonest colour other than the white around the model.
function commonest(colours) {
  const [key] = [...colours].filter(([k]) => k !== '255,255,255').sort((a, b) => b[1] - a[1])[0];
  return key.split(',').map(Number);
}

// The pixels of the view within tolerance of rgb, as [x, y] from the top left.
function pixelsOf(page, rgb, tolerance = 3) {
  return page.$eval(
    '#view',
    (canvas, rgb, tolerance) => {
      const copy = document.createElement('canvas');
      [copy.width, copy.height] = [canvas.width, canvas.height];
      const context = copy.getContext('2d');
      context.drawImage(canvas, 0, 0);
      const data = context.getImageData(0, 0, copy.width, copy.height).data;
      const out = [];
      for (let i = 0; i < data.length; i += 4)
        if (rgb.every((c, k) => Math.abs(data[i + k] - c) <= tolerance)) out.push([(i / 4) % copy.width, Math.floor(i / 4 / copy.width)]);
      return out;
    },
    rgb,
    tolerance,
  );
}

test('polylines and points: drawn where they lie in their materials\' colours, counted as tarn info counts them', async () => {
  const page = await openPage();
  const [status] = (await choose(page, 'elements.obj', 'elements.mtl')).split('\n');
  assert.equal(status, toolCounts(join(fixtures, 'elements.obj')));
  // Straight down -z at the middle of the bounds, from twice their size
  // (3) away: a position's place on the 640 x 480 canvas.
  await page.select('#shading', 'solid');
  await page.evaluate('camera.yaw = camera.pitch = 0; draw();');
  const f = 1 / Math.tan(0.4);
  const onScreen = ([x, y]) => [320 * (1 + (0.75 * f * x) / 6), 240 * (1 - (f * y) / 6)];
  const distance = ([x, y], [ax, ay], [bx, by]) => {
    const [dx, dy] = [bx - ax, by - ay];
    const t = Math.max(0, Math.min(1, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy || 1)));
    return Math.hypot(x - ax - t * dx, y - ay - t * dy);
  };
  const corners = [[-1.5, -1], [-1.5, 1], [1.5, 1]].map(onScreen);
  const segments = [[corners[0], corners[1]], [corners[1], corners[2]]];
  const green = await pixelsOf(page, GREEN);
  const length = segments.reduce((sum, [a, b]) => sum + Math.hypot(b[0] - a[0], b[1] - a[1]), 0);
  assert.ok(green.length > 0.9 * length, `${green.length} green pixels along ${length.toFixed(0)}`);
  const astray = green.filter((p) => Math.min(...segments.map(([a, b]) => distance(p, a, b))) > 2);
  assert.deepEqual(astray, [], 'green off the polyline');

  const points = [[1.5, -1], [1.5, 0]].map(onScreen);
  const blue = await pixelsOf(page, [0, 0, 255]);
  for (const point of points) assert.ok(blue.filter((p) => distance(p, point, point) <= 3).length >= 4, `blue at ${point}`);
  assert.deepEqual(blue.filter((p) => Math.min(...points.map((point) => distance(p, point, point))) > 3), [], 'blue off the points');
  assert.ok((await pixelsOf(page, [255, 0, 0])).length > 1000, 'the red triangle');

  const counts = await page.$$eval('#info table:first-of-type tr', (rows) => Object.fromEntries(rows.map((row) => [...row.cells].map((cell) => cell.textContent))));
  const info = JSON.parse(execFileSync(tool, ['info', '--json', join(fixtures, 'elements.obj')]).toString());
  assert.deepEqual([counts.lines, counts.points], [String(info.lines), String(info.points)]);
  assert.deepEqual([info.lines, info.points], [1, 1]);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("libraries: each fetched as the reader takes the mtllib lines, while the model arrives", async () => {
  // A square in material m, which each library gives a colour of its own.
  const colours = { 'vt.mtl': [255, 0, 0], 'lib#2.mtl': [0, 255, 0], 'my lib.mtl': [0, 0, 255], 'plain.mtl': [255, 0, 255], 'skipped.mtl': [0, 255, 255] };
  await mkdir(join(fixtures, 'names'), { recursive: true });
  for (const [name, rgb] of Object.entries(colours)) await writeFile(join(fixtures, 'names', name), `newmtl m\nKd ${rgb.map((c) => c / 255).join(' ')}\n`);
  const cases = [
    // the mtllib lines, the files asked for, the library drawn
    ['mtllib\vvt.mtl', ['vt.mtl'], 'vt.mtl'],
    ['mtllib lib#2.mtl', ['lib#2.mtl'], 'lib#2.mtl'],
    // The whole rest of a line names one file where there is one.
    ['mtllib my lib.mtl', ['my lib.mtl', 'my', 'lib.mtl'], 'my lib.mtl'],
    // A line that a skipped one joins to it is no mtllib line; quotes are
    // a name's own characters.
    ['vp 1 2 \\\nmtllib skipped.mtl\nmtllib "two words.mtl" plain.mtl', ['"two words.mtl" plain.mtl', '"two', 'words.mtl"', 'plain.mtl'], 'plain.mtl'],
    // After 2 MiB, in the model's last pieces to arrive.
    [`# ${'.'.repeat(1000)}\n`.repeat(2048) + 'vp 1 2 \\\nmtllib skipped.mtl\nmtllib plain.mtl', ['plain.mtl'], 'plain.mtl'],
  ];
  const page = await openPage();
  for (const [index, [lines, asked, drawn]] of cases.entries()) {
    const name = `names${index}.obj`;
    await writeFile(join(fixtures, 'names', name), `${lines}\n${SQUARE}usemtl m\nf 1 2 3 4\n`);
    server.requests.length = 0;
    await page.goto(server.url + 'index.html?model=/models/names/' + name);
    await settled(page);
    const requested = server.requests.filter((path) => path.startsWith('/models/names/') && !path.endsWith('.obj'));
    assert.deepEqual(requested.map((path) => path.slice('/models/names/'.length)).sort(), [...asked].sort(), JSON.stringify(lines.slice(-80)));
    await page.select('#shading', 'solid');
    assert.deepEqual(commonest(await canvasColours(page, '#view')), colours[drawn], JSON.stringify(lines.slice(-80)));
  }
  assert.deepEqual(page.errors, []);
  await page.close();
});

// A model and its library, by a name of their own: the file input takes
// the same files chosen again for no change.
let written = 0;
async function writeModel(stem, obj, mtl) {
  const name = stem + ++written;
  await writeFile(join(fixtures, name + '.obj'), `mtllib ${name}.mtl\n` + obj);
  await writeFile(join(fixtures, name + '.mtl'), mtl);
  return name + '.obj';
}

test("normals: the file's where every corner has one, computed where not or when asked", async () => {
  const page = await openPage();
  for (const [name, own] of [['sideways.obj', true], ['upright.obj', true], ['partial.obj', false]]) {
    await choose(page, name);
    const drawn = commonest(await canvasColours(page, '#view'));
    await page.select('#shading', 'flat');
    const flat = commonest(await canvasColours(page, '#view'));
    // Smooth normals, computed when asked, are the square's own too.
    await page.select('#shading', 'smooth');
    await page.waitForFunction(() => document.body.dataset.smooth === 'computed');
    assert.deepEqual(commonest(await canvasColours(page, '#view')), flat, `${name}: smooth`);
    await page.select('#shading', 'file');
    // Up from the square, the file's normals light it as flat ones do.
    if (name === 'sideways.obj') assert.ok(drawn[0] < flat[0] - 20, `${name}: ${drawn} against flat ${flat}`);
    else assert.deepEqual(drawn, flat, name);
    const text = await page.$eval('#info', (node) => node.textContent);
    assert.match(text, own ? /normalsthe file's/ : /normalscomputed/, name);
  }
  await page.close();
});

test('transparency: d and Tr, the one given last, and map_d, blended over what is behind', async () => {
  // A blue square in front of a smaller red one, first in the file.
  const obj =
    'v -0.5 -0.5 0\nv 0.5 -0.5 0\nv 0.5 0.5 0\nv -0.5 0.5 0\nv -1 -1 0.5\nv 1 -1 0.5\nv 1 1 0.5\nv -1 1 0.5\n' +
    'vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nusemtl glass\nf 5/1 6/2 7/3 8/4\nusemtl red\nf 1 2 3 4\n';
  const cases = [
    ['', { blue: true, red: false, purple: false }],
    ['d 0.5', { blue: false, red: false, purple: true }],
    ['Tr 0.5', { blue: false, red: false, purple: true }],
    ['Tr 0.9\nd 0.5', { blue: false, red: false, purple: true }],
    ['Tr 1', { blue: false, red: true, purple: false }],
    ['map_d halves.png', { blue: true, red: true, purple: false }],
  ];
  const page = await openPage();
  for (const [lines, expected] of cases) {
    const name = await writeModel('over', obj, `newmtl glass\nKd 0 0 1\n${lines}\nnewmtl red\nKd 1 0 0\n`);
    await choose(page, name, name.replace('.obj', '.mtl'), 'halves.png');
    await page.waitForFunction(() => document.body.dataset.textures === 'loaded');
    await page.select('#shading', 'solid');
    const colours = await canvasColours(page, '#view');
    const seen = {
      blue: near(colours, [0, 0, 255]) > 1000,
      red: near(colours, [255, 0, 0]) > 1000,
      purple: near(colours, [128, 0, 128]) > 1000,
    };
    assert.deepEqual(seen, expected, JSON.stringify(lines));
    if (expected.purple) assert.match(await page.$eval('#info', (node) => node.textContent), /glassopacity 0\.5/);
  }

  // Two half-transparent squares, the near one first in the file: the far
  // one is blended first, the near one over it.
  const layers = 'v -1 -1 0.5\nv 1 -1 0.5\nv 1 1 0.5\nv -1 1 0.5\nv -1 -1 0.25\nv 1 -1 0.25\nv 1 1 0.25\nv -1 1 0.25\n';
  const name = await writeModel(
    'layers',
    layers + 'usemtl green\nf 1 2 3 4\nusemtl blue\nf 5 6 7 8\n',
    'newmtl green\nKd 0 1 0\nd 0.5\nnewmtl blue\nKd 0 0 1\nd 0.5\n',
  );
  await choose(page, name, name.replace('.obj', '.mtl'));
  await page.select('#shading', 'solid');
  const colours = await canvasColours(page, '#view');
  assert.ok(near(colours, [64, 191, 128]) > 1000, 'green over blue over white');
  assert.equal(near(colours, [64, 128, 191]), 0, 'blue over green');
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("a material's opacity shown in the fewest digits that read back as its float", async () => {
  const page = await openPage();
  for (const [line, shown] of [['d 0.45', '0.45'], ['Tr 0.55', '0.45'], ['d 0.123456789', '0.12345679'], ['d 1e-7', '1e-7']]) {
    const name = await writeModel('opacity', SQUARE + 'usemtl m\nf 1 2 3 4\n', `newmtl m\nKd 1 0 0\n${line}\n`);
    await choose(page, name, name.replace('.obj', '.mtl'));
    const text = await page.$eval('#info', (node) => node.textContent);
    assert.equal(text.match(/opacity (\S+)/)?.[1], shown, line);
  }
  await page.close();
});

test('specular and emission: Ks with Ns and map_Ks, Ke and map_Ke', async () => {
  const page = await openPage();
  // Dark red spheres whose highlight is green, by Ks or by map_Ks.
  const highlights = async (mtl) => {
    const name = await writeModel('shiny', sphere('m'), 'newmtl m\nKd 0.3 0 0\n' + mtl);
    await choose(page, name, name.replace('.obj', '.mtl'), 'green.png');
    await page.waitForFunction(() => document.body.dataset.textures === 'loaded');
    let n = 0;
    for (const [key, count] of await canvasColours(page, '#view')) {
      const [, g, b] = key.split(',').map(Number);
      if (g > 150 && b < 60) n += count;
    }
    return n;
  };
  assert.equal(await highlights('Ks 0 0 0\nNs 500\n'), 0);
  for (const mtl of ['Ks 0 1 0\nNs 500\n', 'Ks 1 1 1\nNs 500\nmap_Ks green.png\n']) {
    const n = await highlights(mtl);
    assert.ok(n > 50 && n < 20000, `${JSON.stringify(mtl)}: ${n} pixels of the highlight`);
  }
  // A more shiny surface has a smaller highlight.
  assert.ok((await highlights('Ks 0 1 0\nNs 1000\n')) < (await highlights('Ks 0 1 0\nNs 200\n')));

  // A black square that glows: lit, it shows Ke, times map_Ke.
  let name = await writeModel('glow', MAPPED, 'newmtl m\nKd 0 0 0\nKe 0 0 1\n');
  await choose(page, name, name.replace('.obj', '.mtl'));
  assert.ok(near(await canvasColours(page, '#view'), [0, 0, 255]) > 10000, 'Ke');
  name = await writeModel('glowmap', MAPPED, 'newmtl m\nKd 0 0 0\nKe 1 1 1\nmap_Ke columns.png\n');
  await choose(page, name, name.replace('.obj', '.mtl'), 'columns.png');
  await page.waitForFunction(() => document.body.dataset.textures === 'loaded');
  const colours = await canvasColours(page, '#view');
  assert.ok(near(colours, GREEN) > 1000 && near(colours, YELLOW) > 10000, 'map_Ke');
  await page.close();
});

test('normal and bump maps: norm, bump holding normals or heights', async () => {
  const page = await openPage();
  const shade = async (mtl) => {
    const name = await writeModel('bumpy', MAPPED, 'newmtl m\nKd 1 1 1\n' + mtl);
    await choose(page, name, name.replace('.obj', '.mtl'), 'tilted.png', 'grey.png', 'ramp.png');
    await page.waitForFunction(() => document.body.dataset.textures === 'loaded');
    return commonest(await canvasColours(page, '#view'));
  };
  const plain = await shade('');
  const tilted = await shade('norm tilted.png\n');
  assert.ok(tilted[0] < plain[0] - 20, `the normal map: ${tilted} against ${plain}`);
  // bump with a bluish image is a normal map; with a grey one, heights.
  assert.deepEqual(await shade('bump tilted.png\n'), tilted);
  assert.deepEqual(await shade('map_Bump grey.png\n'), plain);
  const ramp = await shade('map_Bump -bm 2 ramp.png\n');
  assert.ok(Math.abs(ramp[0] - plain[0]) > 10, `rising heights: ${ramp} against ${plain}`);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('texture options: -s tiles the map, -o moves it', async () => {
  const page = await openPage();
  const stripes = async (options) => {
    const name = await writeModel('tiles', MAPPED, `newmtl m\nKd 1 1 1\nmap_Kd ${options} columns.png\n`);
    await choose(page, name, name.replace('.obj', '.mtl'), 'columns.png');
    await page.waitForFunction(() => document.body.dataset.textures === 'loaded');
    await page.select('#shading', 'solid');
    return greenAndYellow(page);
  };
  const plain = await stripes('');
  const tiled = await stripes('-s 2 2');
  assert.ok(tiled.turns > 2 * plain.turns, `turns: ${tiled.turns} tiled, ${plain.turns} not`);
  assert.ok(Math.abs(tiled.green / plain.green - 1) < 0.2, 'as much green');
  // Moved by a half, the green columns lie right of the middle.
  const moved = await stripes('-o 0.5 0');
  assert.ok(plain.greenX < 300 && moved.greenX > 340, `green at ${plain.greenX}, moved to ${moved.greenX}`);
  await page.close();
});

test("libraries outside the model's folder: by URL, chosen whole or chosen file by file", async () => {
  const ways = [
    ['?model=/models/rel/obj/m.obj', null, []],
    ['', async (page) => (await page.$('#folder')).uploadFile(join(fixtures, 'rel')), []],
    [
      '',
      async (page) => (await page.$('#files')).uploadFile(...['obj/m.obj', 'mtl/m.mtl', 'tex/t.png'].map((name) => join(fixtures, 'rel', name))),
      ['../mtl/m.mtl: not among the chosen files at that path; took the chosen m.mtl'],
    ],
  ];
  for (const [query, pick, expected] of ways) {
    const page = await openPage(query);
    await pick?.(page);
    const [counts, ...warnings] = (await settled(page)).split('\n');
    assert.equal(counts, '4 positions, 2 triangles');
    await page.waitForFunction(() => document.body.dataset.textures === 'loaded');
    await page.select('#shading', 'solid');
    const colours = await canvasColours(page, '#view');
    assert.ok(near(colours, [255, 0, 0]) > 1000 && near(colours, GREEN) > 1000, `${query || 'chosen'}: red and the texture`);
    assert.deepEqual(warnings, expected);
    await assertNothingLeft(page);
    assert.deepEqual(page.errors, []);
    await page.close();
  }
});

// Nothing of the loads is left in the worker's file system.
async function assertNothingLeft(page) {
  const [worker] = page.workers();
  assert.deepEqual(await worker.evaluate('tarn.FS.readdir("/").filter((name) => /load|mtl|up/.test(name))'), []);
}

test('messages name the files as the user gave them', async () => {
  const cases = [
    ['?model=/models/bad/obj/bad.obj', [], '../../up.mtl:2: bad number "x"'],
    ['', ['corrupt.obj'], /^corrupt\.obj:4: /],
    ['', ['nolibrary.obj'], /^3 positions, 1 triangles\nnolibrary\.obj:1: .*"missing\.mtl"/],
  ];
  for (const [query, names, expected] of cases) {
    const page = await openPage(query);
    const status = names.length ? await choose(page, ...names) : await settled(page);
    if (typeof expected === 'string') assert.equal(status, expected);
    else assert.match(status, expected);
    assert.doesNotMatch(status, /load\d|up\d/);
    await assertNothingLeft(page);
    await page.close();
  }
});

test("the page's examples, the README's car first, from the built site alone", async () => {
  const alone = await serve({ '/': site });
  try {
    const page = await browser.newPage();
    await page.goto(alone.url + 'index.html?model=models/car.obj');
    assert.equal(await settled(page), toolCounts(join(root, 'data/data.obj')));
    await page.select('#shading', 'solid');
    assert.ok(near(await canvasColours(page, '#view'), [204, 26, 26]) > 1000, "the car's red paint");
    const links = await page.$$eval('#examples a', (anchors) => anchors.map((a) => a.getAttribute('href')));
    assert.equal(links[0], '?model=models/car.obj');
    for (const link of links.slice(1)) {
      await page.goto(alone.url + 'index.html' + link);
      const status = await settled(page);
      assert.match(status, /^\d+ positions, \d+ triangles$/, link);
      await page.waitForFunction(() => document.body.dataset.textures === 'loaded');
      assert.ok(near(await canvasColours(page, '#view'), [255, 255, 255], 0) < 0.9 * 640 * 480, `${link}: drawn`);
    }
    await page.close();
  } finally {
    await alone.close();
  }
});
