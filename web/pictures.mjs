// pictures.mjs: the README's pictures of the web pages, taken in headless
// chromium: the viewer showing a textured box, a translucent pane over a
// solid box, and a box with a normal map, and Quon's page.
//
// usage: node pictures.mjs SITE OUTDIR
import { mkdtemp, writeFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { serve, launch, png } from './tests/browser.mjs';

const [site, out] = process.argv.slice(2);

// A box with every face mapped whole, in the material of its library NAME.mtl,
// with a normal per face when flat is set; extra lines follow it.
function box(name, material, flat = false, extra = []) {
  const lines = [`mtllib ${name}.mtl`, `usemtl ${material}`];
  for (const x of [-1, 1]) for (const y of [-0.6, 0.6]) for (const z of [-0.8, 0.8]) lines.push(`v ${x} ${y} ${z}`);
  lines.push('vt 0 0', 'vt 1 0', 'vt 1 1', 'vt 0 1');
  if (flat) lines.push('vn -1 0 0', 'vn 1 0 0', 'vn 0 -1 0', 'vn 0 1 0', 'vn 0 0 -1', 'vn 0 0 1');
  const faces = [[1, 2, 4, 3], [5, 7, 8, 6], [1, 5, 6, 2], [3, 4, 8, 7], [1, 3, 7, 5], [2, 6, 8, 4]];
  faces.forEach((face, f) =>
    lines.push('f ' + face.map((v, i) => (flat ? `${v}/${i + 1}/${f + 1}` : `${v}/${i + 1}`)).join(' ')),
  );
  return [...lines, ...extra].join('\n') + '\n';
}

// A pane of glass standing in front of the box's left half, wider and taller.
const pane = [
  'usemtl glass',
  'v -1.5 -0.9 1.3',
  'v 0.2 -0.9 1.3',
  'v 0.2 0.9 1.3',
  'v -1.5 0.9 1.3',
  'f 9/1/6 10/2/6 11/3/6 12/4/6',
];
const squares = Array.from({ length: 64 }, (_, y) =>
  Array.from({ length: 64 }, (_, x) => ((x >> 3) + (y >> 3)) % 2 ? [230, 120, 30] : [250, 240, 210]),
);

// A normal map of 4 x 4 round studs on a flat ground, each of height
// (1 - r^2)^2 / 2 at r from its centre, so that it meets the ground smoothly:
// the normal (x, y, z) of each pixel stored as colour (x, y, z) / 2 + 1/2.
const studs = Array.from({ length: 128 }, (_, y) =>
  Array.from({ length: 128 }, (_, x) => {
    const dx = ((x % 32) - 15.5) / 14;
    const dy = ((y % 32) - 15.5) / 14;
    const fall = Math.max(0, 1 - dx * dx - dy * dy);
    const n = [2 * dx * fall, 2 * dy * fall, 1];
    const length = Math.hypot(...n);
    return n.map((c) => Math.round((c / length / 2 + 0.5) * 255));
  }),
);

const models = await mkdtemp(join(tmpdir(), 'tarn-pictures-'));
await writeFile(join(models, 'box.obj'), box('box', 'checked'));
await writeFile(join(models, 'box.mtl'), 'newmtl checked\nKd 1 1 1\nmap_Kd checker.png\n');
await writeFile(join(models, 'checker.png'), png(squares));
await writeFile(join(models, 'glass.obj'), box('glass', 'solid', true, pane));
await writeFile(
  join(models, 'glass.mtl'),
  'newmtl solid\nKd 0.9 0.45 0.1\nKs 0.3 0.3 0.3\nNs 30\n' +
    'newmtl glass\nKd 0.25 0.55 0.95\nKs 0.6 0.6 0.6\nNs 80\nd 0.5\n',
);
await writeFile(join(models, 'studded.obj'), box('studded', 'studded', true));
await writeFile(join(models, 'studded.mtl'), 'newmtl studded\nKd 0.55 0.6 0.7\nKs 0.7 0.7 0.7\nNs 40\nnorm studs.png\n');
await writeFile(join(models, 'studs.png'), png(studs));
const server = await serve({ '/': site, '/models/': models });
const browser = await launch();
try {
  const page = await browser.newPage();
  await page.setViewport({ width: 1000, height: 520 });
  await page.goto(server.url + 'index.html?model=/models/box.obj');
  await page.waitForFunction(() => document.body.dataset.textures === 'loaded', { timeout: 30000 });
  await page.screenshot({ path: join(out, 'web-viewer.png') });
  console.log(join(out, 'web-viewer.png'));

  await page.goto(server.url + 'index.html?model=/models/glass.obj');
  await page.waitForFunction(() => document.body.dataset.textures === 'loaded', { timeout: 30000 });
  await page.screenshot({ path: join(out, 'web-transparency.png') });
  console.log(join(out, 'web-transparency.png'));

  await page.goto(server.url + 'index.html?model=/models/studded.obj');
  await page.waitForFunction(() => document.body.dataset.textures === 'loaded', { timeout: 30000 });
  await page.screenshot({ path: join(out, 'web-normal-map.png') });
  console.log(join(out, 'web-normal-map.png'));

  await page.setViewport({ width: 530, height: 560 });
  await page.goto(server.url + 'quon.html');
  await page.waitForFunction(() => Number(document.body.dataset.frames) >= 3, { timeout: 30000 });
  // The clock runs for a while: the sun is up and the rides have turned.
  for (const key of 'wwwww') await page.keyboard.press(key);
  await page.waitForFunction(() => Number(document.body.dataset.frames) >= 40, { timeout: 30000 });
  await page.keyboard.press(' ');
  await page.keyboard.press(' ');
  await page.screenshot({ path: join(out, 'web-quon.png') });
  console.log(join(out, 'web-quon.png'));
} finally {
  await browser.close();
  await server.close();
  await rm(models, { recursive: true, force: true });
}
