// worker.js: reads models with the WebAssembly library, off the page's
// thread, and sends back the arrays that WebGL draws.
'use strict';

importScripts('site.js', 'tarn.js');

const ARRAYS = ['positions', 'flatNormals', 'smoothNormals', 'texcoords', 'colors', 'fileNormals', 'linePositions', 'pointPositions'];
// The maps the module hands out, in its numbering.
const MAPS = ['diffuse', 'specular', 'emissive', 'alpha', 'bump', 'normal'];

let tarn = null;
let starting = null;
let lines = [];
let loads = 0;
// The folders of the model read last, for writing it.
let lastFolders = null;

// The library prints its warnings; they are collected for the page.
async function library() {
  if (!tarn) {
    starting = starting || createTarn({ print: (line) => lines.push(line), printErr: (line) => lines.push(line) });
    const started = starting;
    tarn = await started;
    starting = null;
  }
  return tarn;
}

function call(name, returns, types, args) {
  return tarn.ccall(name, returns, types, args);
}

// ccall hands addresses past 2 GiB back as negative numbers.
function address(name, types = [], args = []) {
  return call(name, 'number', types, args) >>> 0;
}

function text(pointer) {
  return tarn.UTF8ToString(pointer);
}

// The names of a path relative to the model's folder, "." and ".."
// resolved; the ".." that climb above the folder stay in front.
function pathNames(path) {
  const names = [];
  for (const name of path.split('/')) {
    if (name === '' || name === '.') continue;
    if (name === '..' && names.length && names[names.length - 1] !== '..') names.pop();
    else names.push(name);
  }
  return names;
}

// Puts the files, named relative to the model's folder, under a folder of
// their own: the model's folder lies as deep in it as the files climb
// above the model, so that every file stays inside. Returns both folders.
// The files keep the buffers the page handed over rather than copies: a
// large model is held once.
function writeFiles(files) {
  const folder = '/load' + ++loads;
  const named = files.map((file) => ({ names: pathNames(file.path), data: file.data }));
  const climbs = (names) => names.filter((name) => name === '..').length;
  const depth = Math.max(0, ...named.map(({ names }) => climbs(names)));
  const modelNames = [folder.slice(1), ...Array.from({ length: depth }, (_, k) => 'up' + (k + 1))];
  try {
    for (const { names, data } of named) {
      const up = climbs(names);
      const path = '/' + [...modelNames.slice(0, modelNames.length - up), ...names.slice(up)].join('/');
      tarn.FS.mkdirTree(path.slice(0, path.lastIndexOf('/')));
      tarn.FS.writeFile(path, new Uint8Array(data), { canOwn: true });
    }
  } catch (error) {
    removeFolder(folder);
    throw error;
  }
  const model = '/' + modelNames.join('/');
  return { folder, model };
}

function removeFolder(folder) {
  const walk = (path) => {
    for (const name of tarn.FS.readdir(path)) {
      if (name === '.' || name === '..') continue;
      const child = path + '/' + name;
      if (tarn.FS.isDir(tarn.FS.stat(child).mode)) walk(child);
      else tarn.FS.unlink(child);
    }
    tarn.FS.rmdir(path);
  };
  try {
    walk(folder);
  } catch {
    // nothing left to remove
  }
}

// The reader names files by the paths it opened: they are shown as the
// model names them, relative to its folder.
function shown(line, folders) {
  return line.split(folders.model + '/').join('').split(folders.folder + '/').join('');
}

// Repeated lines (one per unused position, say) are shown once, counted.
function warningsOf(printed) {
  const counts = new Map();
  for (const line of printed) counts.set(line, (counts.get(line) || 0) + 1);
  return [...counts].map(([line, count]) => (count > 1 ? `${line} (${count} times)` : line));
}

function modelInfo() {
  const groups = [];
  for (let i = 0; i < call('webGroupCount', 'number', [], []); i++) {
    groups.push({
      name: text(address('webGroupName', ['number'], [i])),
      triangles: call('webGroupTriangles', 'number', ['number'], [i]),
      material: call('webGroupMaterial', 'number', ['number'], [i]),
    });
  }
  const materials = [];
  for (let i = 0; i < call('webMaterialCount', 'number', [], []); i++) {
    const record = address('webMaterialRecord', ['number'], [i]) / 4;
    const r = Array.from(tarn.HEAPF32.subarray(record, record + 11));
    const maps = {};
    MAPS.forEach((kind, which) => {
      const file = text(address('webMaterialMap', ['number', 'number'], [i, which]));
      if (!file) return;
      const at = address('webMaterialMapOptions', ['number', 'number'], [i, which]) / 4;
      const o = Array.from(tarn.HEAPF32.subarray(at, at + 7));
      const path = text(address('webMaterialMapPath', ['number', 'number'], [i, which]));
      maps[kind] = { file, path, scale: o.slice(0, 2), offset: o.slice(2, 4), bumpMultiplier: o[4], clamp: !!o[5], channel: o[6] ? String.fromCharCode(o[6]) : '' };
    });
    materials.push({
      name: text(address('webMaterialName', ['number'], [i])),
      diffuse: r.slice(0, 3),
      specular: r.slice(3, 6),
      emissive: r.slice(6, 9),
      shininess: r[9],
      opacity: r[10],
      map: maps.diffuse ? maps.diffuse.file : '',
      maps,
    });
  }
  return { groups, materials };
}

function layout() {
  call('webLayout', null, [], []);
  const arrays = {};
  ARRAYS.forEach((name, which) => {
    const pointer = address('webArray', ['number'], [which]) / 4;
    const length = call('webArrayLength', 'number', ['number'], [which]);
    arrays[name] = tarn.HEAPF32.slice(pointer, pointer + length);
  });
  const ranges = address('webRanges') / 4;
  const rangeCount = call('webRangeCount', 'number', [], []);
  arrays.ranges = tarn.HEAPU32.slice(ranges, ranges + 3 * rangeCount);
  ['lineRanges', 'pointRanges'].forEach((name, which) => {
    const at = address('webElementRanges', ['number'], [which]) / 4;
    const count = call('webElementRangeCount', 'number', ['number'], [which]);
    arrays[name] = tarn.HEAPU32.slice(at, at + 3 * count);
  });
  const bounds = address('webBounds') / 4;
  arrays.bounds = tarn.HEAPF32.slice(bounds, bounds + 6);
  call('webReleaseLayout', null, [], []);
  return arrays;
}

// Reads the model at path once; returns the time the library took.
function readOnce(path) {
  lines = [];
  const start = performance.now();
  const ok = call('webRead', 'number', ['string'], [path]);
  return { ok, milliseconds: performance.now() - start };
}

function mebibytes(bytes) {
  return Math.ceil(bytes / 2 ** 20) + ' MiB';
}

async function open(message) {
  await library();
  const { files, warnings: siteWarnings } = await withLibraries(message);
  const folders = writeFiles(files);
  const stage = 'reading ' + message.name;
  let read;
  try {
    postMessage({ type: 'progress', stage });
    // Every few MiB of a large file; the page is not blocked meanwhile.
    tarn.onReadProgress = (done, total) => postMessage({ type: 'progress', stage, done, total });
    read = readOnce(folders.model + '/' + message.main);
  } finally {
    tarn.onReadProgress = null;
    removeFolder(folders.folder);
  }
  if (!read.ok) {
    postMessage({ type: 'error', message: shown(text(address('webError')), folders) });
    return;
  }
  lastFolders = folders;
  // Running out while laying the model out ends the tab, not just the
  // module: a model that would not fit is refused before it starts. The
  // module has its maximum; the page holds the module and the arrays
  // copied out of it, within what the device has.
  const moduleNeed = call('webLayoutNeed', 'number', [], []);
  const limits = [
    [moduleNeed, call('webMemoryMaximum', 'number', [], [])],
    [moduleNeed + call('webDrawingBytes', 'number', [], []), message.memoryLimit || Infinity],
  ];
  const short = limits.find(([need, can]) => need > can);
  if (short) {
    call('webRead', 'number', ['string'], ['']);
    postMessage({
      type: 'error',
      message: `Not enough memory to draw ${message.name}: it needs about ${mebibytes(short[0])}, the page can have ${mebibytes(short[1])}`,
    });
    return;
  }
  const printed = [];
  for (let i = 0; i < call('webWarningCount', 'number', [], []); i++)
    printed.push(text(address('webWarning', ['number'], [i])));
  // The page fetches and decodes the maps' images while the model is laid
  // out.
  const info = modelInfo();
  const maps = new Set(info.materials.flatMap((material) => Object.values(material.maps).map((map) => map.file)));
  if (maps.size) postMessage({ type: 'maps', name: message.name, load: loads, files: [...maps] });
  postMessage({ type: 'progress', stage: 'computing normals' });
  const arrays = layout();
  postMessage(
    {
      type: 'model',
      name: message.name,
      load: loads,
      positions: call('webPositionCount', 'number', [], []),
      triangles: call('webTriangleCount', 'number', [], []),
      lines: call('webElementCount', 'number', ['number'], [0]),
      points: call('webElementCount', 'number', ['number'], [1]),
      warnings: [...siteWarnings, ...warningsOf(printed.concat(lines).map((line) => shown(line, folders)))],
      readMilliseconds: read.milliseconds,
      info,
      arrays,
    },
    ARRAYS.map((name) => arrays[name].buffer),
  );
}

// The smooth normals of the model read last, drawn with the file's until
// the page asks for them.
function smooth(message) {
  if (message.load !== loads) return;
  call('webSmoothLayout', null, [], []);
  const pointer = address('webArray', ['number'], [2]) / 4;
  const normals = tarn.HEAPF32.slice(pointer, pointer + call('webArrayLength', 'number', ['number'], [2]));
  call('webReleaseLayout', null, [], []);
  postMessage({ type: 'smoothNormals', load: loads, normals }, [normals.buffer]);
}

// Writes the model read last as .glb and sends the file back. The images
// the page drew it with are put where its maps name them, within the
// model's folder, for the writer to embed, and removed again.
function writeGLB(message) {
  if (message.load !== loads || !lastFolders) return;
  const folders = lastFolders;
  const out = folders.folder + '.glb';
  try {
    for (const image of message.images) {
      const path = '/' + pathNames(image.path).join('/');
      if (!path.startsWith(folders.folder + '/')) continue;
      tarn.FS.mkdirTree(path.slice(0, path.lastIndexOf('/')));
      tarn.FS.writeFile(path, new Uint8Array(image.data), { canOwn: true });
    }
    lines = [];
    const ok = call('webWriteGLB', 'number', ['string'], [out]);
    const printed = [];
    for (let i = 0; i < call('webWarningCount', 'number', [], []); i++)
      printed.push(text(address('webWarning', ['number'], [i])));
    const warnings = warningsOf(printed.concat(lines).map((line) => shown(line, folders)));
    if (!ok) {
      postMessage({ type: 'glb', load: loads, error: shown(text(address('webError')), folders), warnings });
      return;
    }
    const data = tarn.FS.readFile(out);
    postMessage({ type: 'glb', load: loads, data, warnings }, [data.buffer]);
  } finally {
    removeFolder(folders.folder);
    try {
      tarn.FS.unlink(out);
    } catch {
      // not written
    }
  }
}

// The libraries of the model the page fetches, fetched from its site
// while the model is on its way, for the open of the page's load number:
// each name's bytes or null, and the warnings of those elsewhere.
let fetched = { load: 0, files: new Map(), warnings: [] };

function fetchLibraries(fetching, names) {
  if (fetched.load !== fetching.load) fetched = { load: fetching.load, files: new Map(), warnings: [] };
  for (const name of names) {
    if (fetched.files.has(name)) continue;
    const url = namedUrl(name, fetching.base);
    if (!url) fetched.warnings.push(offSite(name));
    const data = url ? fetchFromSite(url).then((response) => response && response.arrayBuffer()) : null;
    fetched.files.set(name, Promise.resolve(data).catch(() => null));
  }
}

// The libraries that pieces of a model's text name, by the reader's own
// rule, each piece read on its own: a line the reader fails on hides none
// of the others. Fetched too when the page asks.
async function libraryNames(message) {
  const names = [];
  try {
    await library();
    for (const piece of message.pieces) {
      tarn.HEAPU8.set(piece, address('webLibraryText', ['number'], [piece.length]));
      const count = call('webLibraryNames', 'number', [], []);
      for (let i = 0; i < count; i++) names.push(text(address('webLibraryName', ['number'], [i])));
    }
    if (message.fetching) fetchLibraries(message.fetching, names);
  } finally {
    postMessage({ type: 'libraryNames', id: message.id, names });
  }
}

// The files of an open with the libraries fetched for it, and the warnings
// of those elsewhere.
async function withLibraries(message) {
  if (!message.fetched || fetched.load !== message.fetched) return { files: message.files, warnings: [] };
  const files = [...message.files];
  for (const [path, data] of fetched.files) {
    const bytes = await data;
    if (bytes) files.push({ path, data: bytes });
  }
  const warnings = fetched.warnings;
  fetched = { load: 0, files: new Map(), warnings: [] };
  return { files, warnings };
}

// Reads the same files runs times after one warm-up read.
async function benchmark(message) {
  await library();
  const folders = writeFiles(message.files);
  try {
    const path = folders.model + '/' + message.main;
    readOnce(path);
    const times = [];
    for (let i = 0; i < message.runs; i++) {
      const read = readOnce(path);
      if (!read.ok) throw new Error(text(address('webError')));
      times.push(read.milliseconds);
    }
    postMessage({ type: 'benchmark', times });
  } finally {
    call('webRead', 'number', ['string'], ['']);
    removeFolder(folders.folder);
  }
}

// A grid of side x side squares in every face form, with a library.
function warmUpModel(side) {
  const text = ['mtllib warm.mtl'];
  for (let y = 0; y <= side; y++)
    for (let x = 0; x <= side; x++) text.push(`v ${x / side} ${y / side} ${(x * y) / side ** 2}`, `vt ${x / side} ${y / side}`, `vn 0 ${x / side} 1`);
  const forms = [(i) => `${i}`, (i) => `${i}/${i}`, (i) => `${i}//${i}`, (i) => `${i}/${i}/${i}`];
  for (let y = 0; y < side; y++) {
    const form = forms[y % 4];
    text.push(`usemtl m${y % 2}`);
    for (let x = 0; x < side; x++) {
      const [a, b, c, d] = [[0, 0], [1, 0], [1, 1], [0, 1]].map(([dx, dy]) => form((y + dy) * (side + 1) + x + dx + 1));
      text.push(`f ${a} ${b} ${c}`, `f ${a} ${c} ${d}`);
    }
  }
  return text.join('\n') + '\n';
}

// As the worker starts, while the page fetches its model: the module, and
// a few reads and layouts of a small model. The browser compiles a
// function of the module to fast code only once it has run a while, and a
// first large model would otherwise be read and laid out by the slow code
// of the first tier, at about half the speed. A model the page sends ends
// the warming after the read at hand; the memory for one to come is made
// ready between reads.
let wanted = false;

// Lets the page's messages in. A timeout of 0 would not: it is due at once,
// and Chromium gives a worker the page's messages only when no such task
// is, so that a model would wait for the whole warming.
function pause() {
  return new Promise((resolve) => setTimeout(resolve, 1));
}

async function warmUp() {
  await library();
  // The page's questions that waited for the module go first: the names
  // of the libraries to fetch while the model arrives.
  await pause();
  tarn.FS.mkdirTree('/warm');
  tarn.FS.writeFile('/warm/warm.obj', warmUpModel(24));
  tarn.FS.writeFile('/warm/warm.mtl', 'newmtl m0\nKd 1 0 0\nmap_Kd none.png\nnewmtl m1\nKd 0 1 0\nd 0.5\n');
  // Small steps, so that a model or its size that arrives meanwhile waits
  // little.
  for (let i = 0; i < 24 && !wanted; i++) {
    call('webRead', 'number', ['string'], ['/warm/warm.obj']);
    call('webLayout', null, [], []);
    call('webReleaseLayout', null, [], []);
    await pause();
  }
  call('webRead', 'number', ['string'], ['']);
  removeFolder('/warm');
}
const warming = warmUp().catch(() => {
  tarn = null;
});

// A model file of about bytes is on its way: the memory that reading and
// laying out its positions and triangles take is made ready meanwhile, up
// to 512 MiB, 16 MiB at a time until the model itself arrives.
let reserving = null, arrived = false;
async function expect(message) {
  arrived = false;
  await reserving;
  if (!(message.bytes > 0)) return;
  // The size comes as the page starts: often before the module is ready.
  try {
    await library();
  } catch {
    return;
  }
  if (arrived) return;
  reserving = (async () => {
    for (let left = Math.min(4 * message.bytes, 2 ** 29); left > 0; left -= 2 ** 24) {
      await pause();
      if (arrived) break;
      call('webReserve', null, ['number'], [Math.min(left, 2 ** 24)]);
    }
    call('webReserveEnd', null, [], []);
  })();
  await reserving;
}

onmessage = async (event) => {
  if (event.data.type === 'expect') {
    expect(event.data);
    return;
  }
  // Between the steps of the warming, which goes on.
  if (event.data.type === 'libraryNames') {
    libraryNames(event.data).catch(() => {
      tarn = null;
    });
    return;
  }
  wanted = arrived = true;
  await warming;
  await reserving;
  try {
    if (event.data.type === 'open') await open(event.data);
    else if (event.data.type === 'benchmark') await benchmark(event.data);
    else if (event.data.type === 'smooth') smooth(event.data);
    else if (event.data.type === 'glb') writeGLB(event.data);
  } catch (error) {
    // A failed assertion leaves the module unusable: start a new one next time.
    tarn = null;
    lastFolders = null;
    if (event.data.type === 'glb') postMessage({ type: 'glb', load: event.data.load, error: 'the writer stopped: ' + (error.message || error), warnings: [] });
    else postMessage({ type: 'error', message: 'the reader stopped: ' + (error.message || error) });
  }
};
