// gltf.test.mjs: what tarn convert writes as .glb, loaded by three.js's
// GLTFLoader in headless chromium: the triangle counts, and the pixels of a
// textured square and of squares in several materials.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { execFileSync } from 'node:child_process';
import { start, png, root, tool, GREEN, YELLOW, SQUARE } from './browser.mjs';
const strip = (x0, x1) => `v ${x0} -1 0\nv ${x1} -1 0\nv ${x1} 1 0\nv ${x0} 1 0\n`;

const FIXTURES = {
  // Green over yellow: the image's top rows belong at v = 1, the top. (Its
  // edges, the top and bottom rows, blend with each other as the map repeats.)
  'textured.obj': 'mtllib textured.mtl\n' + SQUARE + 'vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nusemtl checked\nf 1/1 2/2 3/3 4/4\n',
  'textured.mtl': 'newmtl checked\nKd 1 1 1\nmap_Kd two colours.png\n',
  'two colours.png': png([0, 1, 2, 3].map((y) => Array(4).fill(y < 2 ? GREEN : YELLOW))),
  // Three strips, one a material; the grey shows that Kd is what a viewer shows.
  'three.obj': 'mtllib three.mtl\n' + strip(-1, -0.34) + strip(-0.33, 0.33) + strip(0.34, 1) +
    'g left\nusemtl red\nf 1 2 3 4\ng middle\nusemtl grey\nf 5 6 7 8\ng right\nusemtl blue\nf 9 10 11 12\n',
  'three.mtl': 'newmtl red\nKd 1 0 0\nnewmtl grey\nKd 0.5 0.5 0.5\nnewmtl blue\nKd 0 0 1\n',
  'page.html': `<!DOCTYPE html><canvas id="view" width="300" height="300"></canvas>
<script type="importmap">{"imports": {"three": "/three/build/three.module.js", "three/addons/": "/three/examples/jsm/"}}</script>
<script type="module">
import * as THREE from 'three';
import { GLTFLoader } from 'three/addons/loaders/GLTFLoader.js';
const renderer = new THREE.WebGLRenderer({ canvas: document.getElementById('view'), preserveDrawingBuffer: true });
// Loads the file and draws it unlit, in each material's colour and texture,
// from +z; returns its triangle count.
window.show = async (url) => {
  const gltf = await new GLTFLoader().loadAsync(url);
  let triangles = 0;
  gltf.scene.traverse((object) => {
    if (!object.isMesh) return;
    triangles += object.geometry.index.count / 3;
    const m = object.material;
    object.material = new THREE.MeshBasicMaterial({ color: m.color, map: m.map, side: THREE.DoubleSide });
  });
  const camera = new THREE.OrthographicCamera(-1.25, 1.25, 1.25, -1.25, 0.1, 10);
  camera.position.z = 5;
  renderer.setClearColor(0x000000);
  renderer.render(gltf.scene, camera);
  return triangles;
};
window.pixel = (x, y) => {
  const copy = document.createElement('canvas');
  copy.width = copy.height = 300;
  const context = copy.getContext('2d');
  context.drawImage(document.getElementById('view'), 0, 0);
  return Array.from(context.getImageData(x, y, 1, 1).data.slice(0, 3));
};
window.ready = true;
</script>`,
};

let pages, dir, server, page;

// The .glb that tarn convert writes for a model.
function convert(source, name) {
  execFileSync(tool, ['convert', '-q', source, join(dir, name)]);
  return server.url + name;
}

before(async () => {
  pages = await start('tarn-gltf-', FIXTURES, (folder) => ({ '/': folder, '/three/': join(root, 'web/node_modules/three') }));
  ({ folder: dir, server } = pages);
  page = await pages.browser.newPage();
  await page.goto(server.url + 'page.html');
  await page.waitForFunction('window.ready === true');
});

after(() => pages?.stop());

function assertNear(actual, expected, what) {
  assert.ok(actual.every((v, i) => Math.abs(v - expected[i]) <= 3), `${what}: ${actual}, expected ${expected}`);
}

test('each model loads with its triangle count', async () => {
  const models = [
    [join(root, 'data/data.obj'), 'car.glb'],
    [join(root, 'tests/support/fixtures/cube.obj'), 'cube.glb'],
    [join(dir, 'three.obj'), 'three.glb'],
  ];
  for (const [source, name] of models) {
    const info = JSON.parse(execFileSync(tool, ['info', '--json', source]).toString());
    const url = convert(source, name);
    assert.equal(await page.evaluate((u) => window.show(u), url), info.triangles, name);
  }
});

test('a textured square shows its image the right way up', async () => {
  assert.equal(await page.evaluate((u) => window.show(u), convert(join(dir, 'textured.obj'), 'textured.glb')), 2);
  assertNear(await page.evaluate(() => window.pixel(150, 100)), GREEN, 'top');
  assertNear(await page.evaluate(() => window.pixel(150, 200)), YELLOW, 'bottom');
  assertNear(await page.evaluate(() => window.pixel(5, 5)), [0, 0, 0], 'outside');
});

test('squares in several materials show each Kd', async () => {
  assert.equal(await page.evaluate((u) => window.show(u), convert(join(dir, 'three.obj'), 'three.glb')), 6);
  assertNear(await page.evaluate(() => window.pixel(60, 150)), [255, 0, 0], 'red');
  assertNear(await page.evaluate(() => window.pixel(150, 150)), [128, 128, 128], 'grey');
  assertNear(await page.evaluate(() => window.pixel(240, 150)), [0, 0, 255], 'blue');
});
