// viewer.js: the viewer page: picks or receives the files, has the worker
// read them, and draws the model with WebGL.
'use strict';

const canvas = document.getElementById('view');
const statusLine = document.getElementById('status');
const progress = document.getElementById('progress');
const info = document.getElementById('info');
const controls = {
  shading: document.getElementById('shading'),
  wire: document.getElementById('wire'),
  textures: document.getElementById('textures'),
  materials: document.getElementById('materials'),
  colors: document.getElementById('colors'),
};

const gl = canvas.getContext('webgl2', { preserveDrawingBuffer: true, antialias: false });
const worker = new Worker('worker.js');

// ---- Files ----------------------------------------------------------------

// Where a model's companions come from: the dropped files by their path and
// by their name, or the site the model came from; and the warnings of
// fetching them, shown with the model's own.
let source = { files: new Map(), base: null, warnings: [] };

function pathKey(path) {
  return path.replace(/\\/g, '/').replace(/^\.\//, '').toLowerCase();
}

function fileByName(name, folder) {
  const wanted = pathKey(folder + name);
  for (const [path, file] of source.files) if (pathKey(path) === wanted) return file;
  const base = pathKey(name).split('/').pop();
  for (const [path, file] of source.files) if (pathKey(path).split('/').pop() === base) return file;
  return null;
}

function folderOf(path) {
  return path.slice(0, path.lastIndexOf('/') + 1);
}

// Reads Files into buffers, showing how much is read.
async function readFiles(files) {
  const total = files.reduce((sum, file) => sum + file.size, 0);
  let done = 0;
  const out = [];
  for (const file of files) {
    out.push({ path: file.relativePath || file.webkitRelativePath || file.name, data: await file.arrayBuffer() });
    done += file.size;
    showProgress(done, total);
  }
  return out;
}

// The URL of name, relative to base, when it is on this site, or null. A
// model and every file it names are fetched from here only.
function siteUrl(name, base) {
  try {
    const url = new URL(name, base);
    return url.origin === location.origin ? url : null;
  } catch {
    return null;
  }
}

function offSite(name) {
  return `${name}: not fetched, as libraries and textures are loaded from this site only`;
}

// Fetches a URL of siteUrl, refusing redirects elsewhere; null when it
// fails.
async function fetchFromSite(url) {
  try {
    const response = await fetch(url, { mode: 'same-origin' });
    return response.ok ? response : null;
  } catch {
    return null;
  }
}

// Fetches url, showing how much has arrived; null when it is not there.
async function fetchBuffer(url) {
  const response = await fetchFromSite(url);
  if (!response) return null;
  const total = Number(response.headers.get('Content-Length')) || 0;
  const reader = response.body.getReader();
  const chunks = [];
  let done = 0;
  for (;;) {
    const { done: end, value } = await reader.read();
    if (end) break;
    chunks.push(value);
    done += value.length;
    showProgress(done, total);
  }
  const data = new Uint8Array(done);
  let offset = 0;
  for (const chunk of chunks) {
    data.set(chunk, offset);
    offset += chunk.length;
  }
  return data.buffer;
}

function showProgress(done, total) {
  progress.hidden = false;
  if (total) {
    progress.max = total;
    progress.value = done;
  } else {
    progress.removeAttribute('value');
  }
}

function setState(state, text) {
  document.body.dataset.state = state;
  statusLine.textContent = text;
  if (state !== 'loading') progress.hidden = true;
}

async function openFiles(fileList) {
  const files = Array.from(fileList);
  const main = files.find((file) => /\.obj$/i.test(file.name));
  if (!main) {
    clearModel();
    setState('error', 'No OBJ file among the ' + files.length + ' chosen.');
    return;
  }
  source = {
    files: new Map(files.map((file) => [file.relativePath || file.webkitRelativePath || file.name, file])),
    base: null,
    warnings: [],
  };
  setState('loading', 'reading files');
  const buffers = await readFiles(files.filter((file) => !isImage(file.name)));
  openInWorker(buffers, main.relativePath || main.webkitRelativePath || main.name);
}

// Hands the files over to the worker, with what memory the device has when
// the browser tells.
function openInWorker(files, main) {
  const memoryLimit = navigator.deviceMemory ? navigator.deviceMemory * 2 ** 30 : 0;
  worker.postMessage({ type: 'open', files, main, memoryLimit }, files.map((file) => file.data));
}

// The material libraries that a model's text names, to fetch them with it.
function libraryNames(buffer) {
  const text = new TextDecoder().decode(buffer);
  const names = new Set();
  for (const match of text.matchAll(/^\s*mtllib[ \t]+(.+?)\s*$/gm)) {
    for (const name of match[1].split(/\s+/)) names.add(name);
    names.add(match[1]);
  }
  return [...names];
}

// The model's libraries that are on this site; the others are warned of.
async function siteLibraries(model, base, warnings) {
  const files = [];
  for (const library of libraryNames(model)) {
    const url = siteUrl(library, base);
    if (!url) {
      warnings.push(offSite(library));
      continue;
    }
    const data = await fetchBuffer(url);
    if (data) files.push({ path: library, data });
  }
  return files;
}

async function openUrl(url) {
  const absolute = siteUrl(url, location.href);
  if (!absolute) {
    setState('error', 'Models are loaded from this site only: ' + url);
    return;
  }
  const name = decodeURIComponent(absolute.pathname.split('/').pop());
  source = { files: new Map(), base: absolute, warnings: [] };
  setState('loading', 'fetching ' + name);
  const model = await fetchBuffer(absolute);
  if (!model) {
    clearModel();
    setState('error', "Can't fetch " + url);
    return;
  }
  const libraries = await siteLibraries(model, absolute, source.warnings);
  openInWorker([{ path: name, data: model }, ...libraries], name);
}

function isImage(name) {
  return /\.(png|jpe?g|gif|webp|bmp)$/i.test(name);
}

// ---- WebGL ----------------------------------------------------------------

const VERTEX_SHADER = `#version 300 es
in vec3 position; in vec3 normal; in vec2 texcoord; in vec3 color;
uniform mat4 projection, view;
out vec3 vNormal; out vec2 vTexcoord; out vec3 vColor;
void main() {
  vNormal = mat3(view) * normal;
  vTexcoord = texcoord;
  vColor = color;
  gl_Position = projection * view * vec4(position, 1.0);
}`;

const FRAGMENT_SHADER = `#version 300 es
precision mediump float;
in vec3 vNormal; in vec2 vTexcoord; in vec3 vColor;
uniform vec3 baseColor; uniform bool lit, useTexture, useColors; uniform sampler2D image;
out vec4 fragment;
void main() {
  vec3 color = baseColor;
  if (useColors) color *= vColor;
  if (useTexture) color *= texture(image, vTexcoord).rgb;
  if (lit) color *= 0.25 + 0.75 * abs(normalize(vNormal).z);
  fragment = vec4(color, 1.0);
}`;

function compile(type, text) {
  const shader = gl.createShader(type);
  gl.shaderSource(shader, text);
  gl.compileShader(shader);
  if (!gl.getShaderParameter(shader, gl.COMPILE_STATUS)) throw new Error(gl.getShaderInfoLog(shader));
  return shader;
}

const program = gl.createProgram();
gl.attachShader(program, compile(gl.VERTEX_SHADER, VERTEX_SHADER));
gl.attachShader(program, compile(gl.FRAGMENT_SHADER, FRAGMENT_SHADER));
gl.linkProgram(program);
const attribute = (name) => gl.getAttribLocation(program, name);
const uniform = (name) => gl.getUniformLocation(program, name);

let model = null; // what the worker sent, with its GL buffers and textures
const camera = { yaw: 0.6, pitch: 0.4, distance: 3, target: [0, 0, 0], size: 1 };

function buffer(target, data) {
  const name = gl.createBuffer();
  gl.bindBuffer(target, name);
  gl.bufferData(target, data, gl.STATIC_DRAW);
  return name;
}

function clearModel() {
  if (model) {
    for (const name of Object.values(model.buffers)) gl.deleteBuffer(name);
    for (const texture of model.textures) if (texture) gl.deleteTexture(texture);
  }
  model = null;
  info.textContent = '';
  draw();
}

function showModel(message) {
  clearModel();
  const arrays = message.arrays;
  const buffers = {};
  for (const name of ['positions', 'flatNormals', 'smoothNormals', 'texcoords', 'colors'])
    if (arrays[name].length) buffers[name] = buffer(gl.ARRAY_BUFFER, arrays[name]);
  model = { ...message, buffers, textures: [], triangleCount: arrays.positions.length / 9 };
  const b = arrays.bounds;
  camera.target = [(b[0] + b[3]) / 2, (b[1] + b[4]) / 2, (b[2] + b[5]) / 2];
  camera.size = Math.max(b[3] - b[0], b[4] - b[1], b[5] - b[2]) || 1;
  camera.distance = 2 * camera.size;
  model.warnings = [...source.warnings, ...message.warnings];
  showInfo(message);
  const warnings = model.warnings.length ? '\n' + model.warnings.join('\n') : '';
  setState('drawn', `${message.positions} positions, ${message.triangles} triangles${warnings}`);
  document.title = message.name.split('/').pop();
  draw();
  loadTextures(message).then(draw);
}

// A warning that comes once the model is shown.
function warnLate(text) {
  model.warnings.push(text);
  statusLine.textContent += '\n' + text;
}

// Each material's diffuse map, from the dropped files or from the site.
async function loadTextures(message) {
  const folder = folderOf(message.name);
  const pending = message.info.materials.map(async (material, index) => {
    if (!material.map) return;
    let blob = fileByName(material.map, folder);
    if (!blob && source.base) {
      const url = siteUrl(material.map, source.base);
      const response = url && (await fetchFromSite(url));
      blob = response ? await response.blob() : null;
      if (!url && model && model.name === message.name) warnLate(offSite(material.map));
    }
    if (!blob) return;
    try {
      const image = await createImageBitmap(blob);
      if (!model || model.name !== message.name) return;
      const texture = gl.createTexture();
      gl.bindTexture(gl.TEXTURE_2D, texture);
      gl.pixelStorei(gl.UNPACK_FLIP_Y_WEBGL, true);
      gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, gl.RGBA, gl.UNSIGNED_BYTE, image);
      gl.generateMipmap(gl.TEXTURE_2D);
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.LINEAR_MIPMAP_LINEAR);
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.LINEAR);
      model.textures[index] = texture;
    } catch {
      if (model && model.name === message.name) warnLate(`${material.map}: can't decode the image`);
    }
  });
  await Promise.all(pending);
  document.body.dataset.textures = 'loaded';
}

function perspective(fovy, aspect, near, far) {
  const f = 1 / Math.tan(fovy / 2);
  return [f / aspect, 0, 0, 0, 0, f, 0, 0, 0, 0, (far + near) / (near - far), -1, 0, 0, (2 * far * near) / (near - far), 0];
}

function multiply(a, b) {
  const out = new Array(16).fill(0);
  for (let col = 0; col < 4; col++)
    for (let row = 0; row < 4; row++)
      for (let k = 0; k < 4; k++) out[col * 4 + row] += a[k * 4 + row] * b[col * 4 + k];
  return out;
}

function viewMatrix() {
  const cy = Math.cos(camera.yaw), sy = Math.sin(camera.yaw);
  const cp = Math.cos(camera.pitch), sp = Math.sin(camera.pitch);
  const rotateY = [cy, 0, -sy, 0, 0, 1, 0, 0, sy, 0, cy, 0, 0, 0, 0, 1];
  const rotateX = [1, 0, 0, 0, 0, cp, sp, 0, 0, -sp, cp, 0, 0, 0, 0, 1];
  const t = camera.target;
  const centre = [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -t[0], -t[1], -t[2], 1];
  const back = [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, -camera.distance, 1];
  return multiply(back, multiply(rotateX, multiply(rotateY, centre)));
}

function bindAttribute(name, bufferName, size, fallback) {
  const location = attribute(name);
  if (location < 0) return;
  if (bufferName) {
    gl.bindBuffer(gl.ARRAY_BUFFER, bufferName);
    gl.enableVertexAttribArray(location);
    gl.vertexAttribPointer(location, size, gl.FLOAT, false, 0, 0);
  } else {
    gl.disableVertexAttribArray(location);
    gl.vertexAttrib4f(location, ...fallback);
  }
}

// Line pairs along the three edges of every triangle, made when first asked.
function wireIndices() {
  if (!model.buffers.wire) {
    const count = model.triangleCount;
    const indices = new Uint32Array(6 * count);
    for (let t = 0; t < count; t++) {
      const a = 3 * t;
      indices.set([a, a + 1, a + 1, a + 2, a + 2, a], 6 * t);
    }
    model.buffers.wire = buffer(gl.ELEMENT_ARRAY_BUFFER, indices);
  }
  gl.bindBuffer(gl.ELEMENT_ARRAY_BUFFER, model.buffers.wire);
}

function draw() {
  gl.viewport(0, 0, canvas.width, canvas.height);
  gl.clearColor(1, 1, 1, 1);
  gl.clear(gl.COLOR_BUFFER_BIT | gl.DEPTH_BUFFER_BIT);
  if (!model || !model.triangleCount) return;
  gl.enable(gl.DEPTH_TEST);
  gl.useProgram(program);
  const near = camera.distance / 100, far = camera.distance + 4 * camera.size;
  gl.uniformMatrix4fv(uniform('projection'), false, perspective(0.8, canvas.width / canvas.height, near, far));
  gl.uniformMatrix4fv(uniform('view'), false, viewMatrix());
  const shading = controls.shading.value;
  const normals = shading === 'flat' ? model.buffers.flatNormals : model.buffers.smoothNormals;
  gl.uniform1i(uniform('lit'), shading !== 'solid');
  const useColors = controls.colors.checked && !!model.buffers.colors;
  gl.uniform1i(uniform('useColors'), useColors);
  bindAttribute('position', model.buffers.positions, 3);
  bindAttribute('normal', normals, 3, [0, 0, 1, 0]);
  bindAttribute('texcoord', model.buffers.texcoords, 2, [0, 0, 0, 0]);
  bindAttribute('color', useColors ? model.buffers.colors : null, 3, [1, 1, 1, 1]);
  gl.uniform1i(uniform('image'), 0);
  const wire = controls.wire.checked;
  if (wire) wireIndices();
  const ranges = model.arrays.ranges;
  for (let r = 0; r < ranges.length; r += 3) {
    const [material, first, count] = [ranges[r], ranges[r + 1], ranges[r + 2]];
    const record = model.info.materials[material];
    // Vertex colours, where shown, take the place of the materials' colours.
    let base = controls.materials.checked && record ? record.diffuse.slice(0, 3) : [0.8, 0.8, 0.8];
    if (useColors) base = [1, 1, 1];
    const texture = controls.textures.checked && model.buffers.texcoords ? model.textures[material] : null;
    gl.uniform3fv(uniform('baseColor'), wire ? base.map((c) => c * 0.6) : base);
    gl.uniform1i(uniform('useTexture'), !!texture && !wire);
    gl.activeTexture(gl.TEXTURE0);
    gl.bindTexture(gl.TEXTURE_2D, texture || null);
    if (wire) gl.drawElements(gl.LINES, 6 * count, gl.UNSIGNED_INT, 24 * first);
    else gl.drawArrays(gl.TRIANGLES, 3 * first, 3 * count);
  }
}

// ---- The panel beside the model -------------------------------------------

function element(tag, text, attributes = {}) {
  const node = document.createElement(tag);
  if (text !== undefined) node.textContent = text;
  Object.assign(node, attributes);
  return node;
}

function table(caption, rows) {
  const node = element('table');
  node.append(element('caption', caption));
  for (const cells of rows) {
    const row = element('tr');
    for (const cell of cells) row.append(cell instanceof Node ? element('td').appendChild(cell).parentNode : element('td', String(cell)));
    node.append(row);
  }
  return node;
}

function showInfo(message) {
  const materials = message.info.materials;
  const groups = message.info.groups.slice(0, 500);
  info.append(
    table('Counts', [
      ['positions', message.positions],
      ['triangles', message.triangles],
      ['groups', message.info.groups.length],
      ['materials', materials.length],
    ]),
    table(
      'Groups',
      groups.map((group) => [group.name, group.triangles + ' triangles', materials[group.material] ? materials[group.material].name : '']),
    ),
    table(
      'Materials',
      materials.map((material) => {
        const swatch = element('span', '', { className: 'swatch' });
        swatch.style.background = `rgb(${material.diffuse.slice(0, 3).map((c) => Math.round(255 * Math.min(1, Math.max(0, c)))).join(',')})`;
        return [swatch, material.name, material.map];
      }),
    ),
  );
  if (message.info.groups.length > groups.length) info.append(element('p', `and ${message.info.groups.length - groups.length} more groups`));
}

// ---- Input ------------------------------------------------------------------

const pointers = new Map();

function pan(dx, dy) {
  const scale = camera.distance / canvas.height;
  const cy = Math.cos(camera.yaw), sy = Math.sin(camera.yaw), sp = Math.sin(camera.pitch), cp = Math.cos(camera.pitch);
  const right = [cy, 0, sy], up = [-sy * sp, cp, cy * sp];
  for (let i = 0; i < 3; i++) camera.target[i] += (-dx * right[i] + dy * up[i]) * scale;
}

canvas.addEventListener('pointerdown', (event) => {
  canvas.setPointerCapture(event.pointerId);
  pointers.set(event.pointerId, { x: event.clientX, y: event.clientY, button: event.button, shift: event.shiftKey });
});
canvas.addEventListener('pointerup', (event) => pointers.delete(event.pointerId));
canvas.addEventListener('pointercancel', (event) => pointers.delete(event.pointerId));
canvas.addEventListener('contextmenu', (event) => event.preventDefault());
canvas.addEventListener('pointermove', (event) => {
  const last = pointers.get(event.pointerId);
  if (!last) return;
  const dx = event.clientX - last.x, dy = event.clientY - last.y;
  if (pointers.size === 2) {
    // Two fingers: the change of their distance zooms, their middle pans.
    const [a, b] = [...pointers.values()];
    const before = Math.hypot(a.x - b.x, a.y - b.y);
    last.x = event.clientX;
    last.y = event.clientY;
    const after = Math.hypot(a.x - b.x, a.y - b.y);
    if (before > 0 && after > 0) camera.distance *= before / after;
    pan(dx / 2, dy / 2);
  } else {
    last.x = event.clientX;
    last.y = event.clientY;
    if (last.button === 2 || last.button === 1 || last.shift) pan(dx, dy);
    else {
      camera.yaw += dx * 0.01;
      camera.pitch = Math.max(-1.55, Math.min(1.55, camera.pitch + dy * 0.01));
    }
  }
  draw();
});
canvas.addEventListener(
  'wheel',
  (event) => {
    event.preventDefault();
    camera.distance *= Math.exp(event.deltaY * 0.001);
    draw();
  },
  { passive: false },
);

for (const control of Object.values(controls)) control.addEventListener('change', draw);
document.getElementById('files').addEventListener('change', (event) => openFiles(event.target.files));
document.getElementById('folder').addEventListener('change', (event) => openFiles(event.target.files));

// Dropped folders are walked for every file in them, with their paths.
async function entryFiles(entry, prefix = '') {
  if (entry.isFile) {
    const file = await new Promise((resolve, reject) => entry.file(resolve, reject));
    file.relativePath = prefix + file.name;
    return [file];
  }
  const reader = entry.createReader();
  const files = [];
  for (;;) {
    const entries = await new Promise((resolve, reject) => reader.readEntries(resolve, reject));
    if (!entries.length) break;
    for (const child of entries) files.push(...(await entryFiles(child, prefix + entry.name + '/')));
  }
  return files;
}

document.addEventListener('dragover', (event) => {
  event.preventDefault();
  document.body.classList.add('dragging');
});
document.addEventListener('dragleave', () => document.body.classList.remove('dragging'));
document.addEventListener('drop', async (event) => {
  event.preventDefault();
  document.body.classList.remove('dragging');
  const entries = [...event.dataTransfer.items].map((item) => item.webkitGetAsEntry && item.webkitGetAsEntry()).filter(Boolean);
  const files = entries.length ? (await Promise.all(entries.map((entry) => entryFiles(entry)))).flat() : event.dataTransfer.files;
  openFiles(files);
});

worker.onmessage = (event) => {
  const message = event.data;
  if (message.type === 'progress') {
    setState('loading', message.stage);
    showProgress(message.done || 0, message.total || 0);
  } else if (message.type === 'model') {
    showModel(message);
  } else if (message.type === 'error') {
    clearModel();
    setState('error', message.message);
  } else if (message.type === 'benchmark') {
    benchmarkDone(message.times);
  }
};

// For measurements: reads a model of the site runs times in the worker.
let benchmarkDone = () => {};
window.tarnBenchmark = async (url, runs) => {
  const absolute = siteUrl(url, location.href);
  if (!absolute) throw new Error('Models are loaded from this site only: ' + url);
  const name = absolute.pathname.split('/').pop();
  const files = [{ path: name, data: await fetchBuffer(absolute) }];
  files.push(...(await siteLibraries(files[0].data, absolute, [])));
  return new Promise((resolve) => {
    benchmarkDone = resolve;
    worker.postMessage({ type: 'benchmark', files, main: name, runs }, files.map((file) => file.data));
  });
};

const requested = new URLSearchParams(location.search).get('model');
if (requested) openUrl(requested);
draw();
