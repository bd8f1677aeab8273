// download.test.mjs: the viewer's "Download .glb" in headless chromium: the
// file it saves passes the glTF validator, and three.js's GLTFLoader reads
// it with the model's triangles, materials and the texture the page drew.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, writeFile, readFile, readdir, rm } from 'node:fs/promises';
import { join } from 'node:path';
import { execFileSync } from 'node:child_process';
import validator from 'gltf-validator';
import { start, png, root, site, tool, GREEN, YELLOW, SQUARE } from './browser.mjs';

const FIXTURES = {
  // Its texture in a folder of its own, two materials, one of them mapped.
  'textured.obj': 'mtllib textured.mtl\n' + SQUARE + 'vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nusemtl checked\nf 1/1 2/2 3/3 4/4\n' +
    'v 2 -1 0\nv 3 -1 0\nv 3 1 0\nusemtl red\nf 5 6 7\n',
  'textured.mtl': 'newmtl checked\nKd 1 1 1\nmap_Kd images/two colours.png\nnewmtl red\nKd 1 0 0\n',
  // Green over yellow, 4 x 6.
  'images/two colours.png': png([0, 1, 2, 3, 4, 5].map((y) => Array(4).fill(y < 3 ? GREEN : YELLOW))),
  'loader.html': `<!DOCTYPE html>
<script type="importmap">{"imports": {"three": "/three/build/three.module.js", "three/addons/": "/three/examples/jsm/"}}</script>
<script type="module">
import { GLTFLoader } from 'three/addons/loaders/GLTFLoader.js';
// What three.js makes of a .glb: triangles, materials and their maps.
window.counts = async (url) => {
  const gltf = await new GLTFLoader().loadAsync(url);
  let triangles = 0;
  const materials = new Map();
  gltf.scene.traverse((object) => {
    if (!object.isMesh) return;
    triangles += object.geometry.index.count / 3;
    const m = object.material;
    materials.set(m.name, m.map ? [m.map.image.width, m.map.image.height] : null);
  });
  return { triangles, materials: [...materials].sort() };
};
window.ready = true;
</script>`,
};

let pages, fixtures, downloads, server, browser;

before(async () => {
  pages = await start('tarn-glb-', FIXTURES, (folder) => ({
    '/': site,
    '/models/': folder,
    '/data/': join(root, 'data'),
    '/three/': join(root, 'web/node_modules/three'),
  }));
  ({ folder: fixtures, server, browser } = pages);
  downloads = join(fixtures, 'downloads');
  await mkdir(downloads);
});

after(() => pages?.stop());

function triangleCount(path) {
  return JSON.parse(execFileSync(tool, ['info', '--json', path]).toString()).triangles;
}

// Opens the model, has the page write it and returns the saved file's bytes.
async function download(page, name) {
  for (const file of await readdir(downloads)) await rm(join(downloads, file));
  const session = await browser.target().createCDPSession();
  await session.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads, eventsEnabled: true });
  const done = new Promise((resolve) =>
    session.on('Browser.downloadProgress', (event) => {
      if (event.state === 'completed' || event.state === 'canceled') resolve(event.state);
    }),
  );
  await page.click('#glb');
  assert.equal(await done, 'completed');
  await session.detach();
  assert.deepEqual(await readdir(downloads), [name]);
  return readFile(join(downloads, name));
}

async function validate(bytes) {
  const report = await validator.validateBytes(new Uint8Array(bytes), { maxIssues: 100 });
  const problems = report.issues.messages.filter((message) => message.severity <= 1);
  assert.deepEqual(problems.map((message) => `${message.code} ${message.pointer}`), []);
  return report;
}

test('Download .glb: the model with its texture embedded, valid, as three.js reads it', async () => {
  const models = [
    // name, as the page opens it, as the tool reads it, what three.js finds
    ['textured.obj', '/models/textured.obj', join(fixtures, 'textured.obj'), [['checked', [4, 6]], ['red', null]]],
    ['data.obj', '/data/data.obj', join(root, 'data/data.obj'), null],
  ];
  const page = await browser.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  const loader = await browser.newPage();
  await loader.goto(server.url + 'models/loader.html');
  await loader.waitForFunction('window.ready === true');
  for (const [name, url, source, materials] of models) {
    await page.goto(server.url + 'index.html?model=' + url);
    await page.bringToFront();
    await page.waitForFunction(() => document.body.dataset.state === 'drawn' && !document.querySelector('#glb').disabled);
    const bytes = await download(page, name.replace('.obj', '.glb'));
    assert.equal(await page.$eval('body', (body) => body.dataset.glb), 'written');
    const report = await validate(bytes);
    assert.equal(report.info.totalTriangleCount, triangleCount(source), name);

    await writeFile(join(fixtures, 'saved.glb'), bytes);
    const counts = await loader.evaluate((u) => window.counts(u), server.url + 'models/saved.glb');
    assert.equal(counts.triangles, triangleCount(source), name);
    if (materials) assert.deepEqual(counts.materials, materials, name);
  }
  assert.deepEqual(errors, []);
  await loader.close();
  await page.close();
});

test("Download .glb of chosen files: the texture the page took by its name, where the model's path finds none", async () => {
  // The library names images/two colours.png; the chosen image has no folder.
  const page = await browser.newPage();
  await page.goto(server.url + 'index.html');
  const input = await page.$('#files');
  await writeFile(join(fixtures, 'two colours.png'), FIXTURES['images/two colours.png']);
  await input.uploadFile(...['textured.obj', 'textured.mtl', 'two colours.png'].map((name) => join(fixtures, name)));
  await page.waitForFunction(() => document.body.dataset.state === 'drawn' && document.body.dataset.textures === 'loaded');
  const report = await validate(await download(page, 'textured.glb'));
  assert.equal(report.info.resources.filter((resource) => resource.pointer.startsWith('/images/')).length, 1);
  await page.close();
});
