// pictures.mjs: the README's pictures of the web pages, taken in headless
// chromium: the viewer showing a textured box, and Quon's page.
//
// usage: node pictures.mjs SITE OUTDIR
import { mkdtemp, writeFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { serve, launch, png } from './tests/browser.mjs';

const [site, out] = process.argv.slice(2);

// A box with every face textured by a checker board of 8 x 8 squares.
function box() {
  const lines = ['mtllib box.mtl', 'usemtl checked'];
  for (const x of [-1, 1]) for (const y of [-0.6, 0.6]) for (const z of [-0.8, 0.8]) lines.push(`v ${x} ${y} ${z}`);
  lines.push('vt 0 0', 'vt 1 0', 'vt 1 1', 'vt 0 1');
  const faces = [[1, 2, 4, 3], [5, 7, 8, 6], [1, 5, 6, 2], [3, 4, 8, 7], [1, 3, 7, 5], [2, 6, 8, 4]];
  for (const face of faces) lines.push('f ' + face.map((v, i) => `${v}/${i + 1}`).join(' '));
  return lines.join('\n') + '\n';
}
const squares = Array.from({ length: 64 }, (_, y) =>
  Array.from({ length: 64 }, (_, x) => ((x >> 3) + (y >> 3)) % 2 ? [230, 120, 30] : [250, 240, 210]),
);

const models = await mkdtemp(join(tmpdir(), 'tarn-pictures-'));
await writeFile(join(models, 'box.obj'), box());
await writeFile(join(models, 'box.mtl'), 'newmtl checked\nKd 1 1 1\nmap_Kd checker.png\n');
await writeFile(join(models, 'checker.png'), png(squares));
const server = await serve({ '/': site, '/models/': models });
const browser = await launch();
try {
  const page = await browser.newPage();
  await page.setViewport({ width: 1000, height: 520 });
  await page.goto(server.url + 'index.html?model=/models/box.obj');
  await page.waitForFunction(() => document.body.dataset.textures === 'loaded', { timeout: 30000 });
  await page.screenshot({ path: join(out, 'web-viewer.png') });

  await page.setViewport({ width: 530, height: 560 });
  await page.goto(server.url + 'quon.html');
  await page.waitForFunction(() => Number(document.body.dataset.frames) >= 3, { timeout: 30000 });
  // The clock runs for a while: the sun is up and the rides have turned.
  for (const key of 'wwwww') await page.keyboard.press(key);
  await page.waitForFunction(() => Number(document.body.dataset.frames) >= 40, { timeout: 30000 });
  await page.keyboard.press(' ');
  await page.keyboard.press(' ');
  await page.screenshot({ path: join(out, 'web-quon.png') });
} finally {
  await browser.close();
  await server.close();
  await rm(models, { recursive: true, force: true });
}
