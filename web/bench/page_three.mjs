// page_three.mjs: the viewer page beside a three.js page (OBJLoader with
// MTLLoader, as three.js's examples load a model) on the same files, in
// headless chromium: each page opened afresh, RUNS times in turn, timed
// from navigation to the model drawn with its textures. Prints a Markdown
// table of the median times and their ratio (viewer / three.js).
//
// usage: node page_three.mjs SITE RUNS MODEL.obj...   (each model's
//        libraries and textures beside it)
import { basename, dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { mkdtemp, writeFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { serve, launch } from '../tests/browser.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const [site, runsText, ...models] = process.argv.slice(2);
const runs = Number(runsText);

// The model fitted to the view and lit from the eye, drawn once its
// textures are in; the time of that frame is window.drawnAt.
const THREE_PAGE = `<!DOCTYPE html><canvas id="view" width="640" height="480"></canvas>
<script type="importmap">{"imports": {"three": "/three/build/three.module.js", "three/addons/": "/three/examples/jsm/"}}</script>
<script type="module">
import * as THREE from 'three';
import { OBJLoader } from 'three/addons/loaders/OBJLoader.js';
import { MTLLoader } from 'three/addons/loaders/MTLLoader.js';
const query = new URLSearchParams(location.search);
const model = query.get('model'), folder = model.slice(0, model.lastIndexOf('/') + 1);
const renderer = new THREE.WebGLRenderer({ canvas: document.getElementById('view'), antialias: false });
const materials = await new MTLLoader().setPath(folder).loadAsync(query.get('mtl'));
const textures = new THREE.LoadingManager();
let started = false;
textures.onStart = () => (started = true);
const loaded = new Promise((resolve) => (textures.onLoad = resolve));
materials.setManager(textures);
materials.preload();
const object = await new OBJLoader().setMaterials(materials).loadAsync(model);
if (started) await loaded;
const scene = new THREE.Scene();
scene.add(object, new THREE.AmbientLight(0xffffff, 0.3));
const camera = new THREE.PerspectiveCamera(45, 640 / 480, 0.01, 100);
const box = new THREE.Box3().setFromObject(object);
const size = box.getSize(new THREE.Vector3()).length() || 1;
camera.position.copy(box.getCenter(new THREE.Vector3())).add(new THREE.Vector3(0, 0, 1.5 * size));
camera.add(new THREE.DirectionalLight(0xffffff, 1));
scene.add(camera);
renderer.render(scene, camera);
window.drawnAt = performance.now();
</script>`;

// The benchmark models' library: three.js's page is told it.
function libraryOf(model) {
  return basename(model).startsWith('textured-') ? 'textured.mtl' : 'bench.mtl';
}

const pages = await mkdtemp(join(tmpdir(), 'tarn-page-three-'));
await writeFile(join(pages, 'three.html'), THREE_PAGE);
const server = await serve({
  '/': site,
  '/models/': dirname(models[0]),
  '/three/': join(here, '../node_modules/three'),
  '/bench/': pages,
});
const browser = await launch();

// Milliseconds from navigation to the drawing of one fresh page.
async function timed(url, drawn) {
  const page = await browser.newPage();
  try {
    await page.goto(url);
    return await page.waitForFunction(drawn, { polling: 20, timeout: 120000 }).then((handle) => handle.jsonValue());
  } finally {
    await page.close();
  }
}

const median = (values) => values.sort((a, b) => a - b)[Math.floor(values.length / 2)];
try {
  console.log('| file | viewer ms | three.js ms | viewer / three.js |');
  console.log('|---|---:|---:|---:|');
  for (const model of models) {
    const name = basename(model);
    const mine = [], theirs = [];
    // One of each first, unmeasured, for the browser's caches of code.
    for (let run = -1; run < runs; run++) {
      const a = await timed(`${server.url}index.html?model=/models/${name}`, () => {
        const mark = performance.getEntriesByName('tarn: drawn with textures')[0];
        return mark ? mark.startTime : document.body.dataset.state === 'error' ? -1 : 0;
      });
      const b = await timed(`${server.url}bench/three.html?model=/models/${name}&mtl=${libraryOf(model)}`, () => window.drawnAt || 0);
      if (a < 0) throw new Error(`${name}: the viewer can't read it`);
      if (run >= 0) {
        mine.push(a);
        theirs.push(b);
      }
    }
    const [m, t] = [median(mine), median(theirs)];
    console.log(`| ${name} | ${m.toFixed(0)} | ${t.toFixed(0)} | ${(m / t).toFixed(2)} |`);
  }
} finally {
  await browser.close();
  await server.close();
  await rm(pages, { recursive: true, force: true });
}
