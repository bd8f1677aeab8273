// worker.js: reads models with the WebAssembly library, off the page's
// thread, and sends back the arrays that WebGL draws.
'use strict';

importScripts('tarn.js');

const ARRAYS = ['positions', 'flatNormals', 'smoothNormals', 'texcoords', 'colors', 'fileNormals', 'linePositions', 'pointPositions'];
// The maps the module hands out, in its numbering.
const MAPS = ['diffuse', 'specular', 'emissive', 'alpha', 'bump', 'normal'];

let tarn = null;
let lines = [];
let loads = 0;

// The library prints its warnings; they are collected for the page.
async function library() {
  if (!tarn) {
    tarn = await createTarn({
      print: (line) => lines.push(line),
      printErr: (line) => lines.push(line),
    });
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
      maps[kind] = { file, scale: o.slice(0, 2), offset: o.slice(2, 4), bumpMultiplier: o[4], clamp: !!o[5], channel: o[6] ? String.fromCharCode(o[6]) : '' };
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
  const folders = writeFiles(message.files);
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
  postMessage({ type: 'progress', stage: 'computing normals' });
  const arrays = layout();
  postMessage(
    {
      type: 'model',
      name: message.name,
      load: loads,
      positions: call('webPositionCount', 'number', [], []),
      triangles: call('webTriangleCount', 'number', [], []),
      warnings: warningsOf(printed.concat(lines).map((line) => shown(line, folders))),
      readMilliseconds: read.milliseconds,
      info: modelInfo(),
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

onmessage = async (event) => {
  try {
    if (event.data.type === 'open') await open(event.data);
    else if (event.data.type === 'benchmark') await benchmark(event.data);
    else if (event.data.type === 'smooth') smooth(event.data);
  } catch (error) {
    // A failed assertion leaves the module unusable: start a new one next time.
    tarn = null;
    postMessage({ type: 'error', message: 'the reader stopped: ' + (error.message || error) });
  }
};
